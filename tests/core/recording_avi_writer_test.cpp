#include "core/recording/avi_writer.h"

#include <turbojpeg.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace vantoria_core::recording {
namespace {

using vantoria_test::run_tool;
using vantoria_test::TempDir;

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

uint32_t u32_at(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

std::string code_at(const Bytes& b, size_t at) {
  return std::string(b.begin() + static_cast<ptrdiff_t>(at),
                     b.begin() + static_cast<ptrdiff_t>(at + 4));
}

// A JPEG of a w x h picture whose colour moves with `seed`, made with TurboJPEG directly.
Bytes test_jpeg(int w, int h, int seed) {
  std::vector<uint8_t> bgrx(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &bgrx[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 4 + seed * 20);
      p[1] = static_cast<uint8_t>(y * 4);
      p[2] = static_cast<uint8_t>(seed * 40);
      p[3] = 255;
    }
  }
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int failed = tjCompress2(handle, bgrx.data(), w, 0, h, TJPF_BGRX, &out, &size, TJSAMP_420,
                                 75, 0);
  Bytes jpeg;
  if (failed == 0) jpeg.assign(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return jpeg;
}

TEST(AviWriter, AnEmptyFileHasItsIndexAndPatchedSizes) {
  TempDir dir("vantoria-avi");
  auto writer = avi_write_header(dir / "empty.avi", 640, 360, 5, false);
  ASSERT_TRUE(writer.ok()) << core_error_display(writer.error());
  EXPECT_EQ(writer->movi_start, 220u);
  ASSERT_TRUE(avi_finish(std::move(writer).value()).ok());

  const Bytes b = read_file(dir / "empty.avi");
  ASSERT_EQ(b.size(), 232u);
  EXPECT_EQ(code_at(b, 0), "RIFF");
  EXPECT_EQ(u32_at(b, 4), 224u);
  EXPECT_EQ(code_at(b, 8), "AVI ");
  EXPECT_EQ(u32_at(b, 16), 192u);   // hdrl
  EXPECT_EQ(u32_at(b, 32), 200000u);  // microseconds per frame at 5 fps
  EXPECT_EQ(u32_at(b, 44), 0x110u);
  EXPECT_EQ(u32_at(b, 48), 0u);     // frames
  EXPECT_EQ(u32_at(b, 56), 1u);     // streams
  EXPECT_EQ(u32_at(b, 60), 8u);     // suggested buffer
  EXPECT_EQ(u32_at(b, 64), 640u);
  EXPECT_EQ(u32_at(b, 68), 360u);
  EXPECT_EQ(code_at(b, 108), "vids");
  EXPECT_EQ(code_at(b, 112), "MJPG");
  EXPECT_EQ(u32_at(b, 132), 5u);
  EXPECT_EQ(u32_at(b, 144), 8u);
  EXPECT_EQ(u32_at(b, 148), 0xFFFFFFFFu);
  EXPECT_EQ(u32_at(b, 160), 640u | 360u << 16);  // frame rectangle right, bottom
  EXPECT_EQ(code_at(b, 164), "strf");
  EXPECT_EQ(code_at(b, 188), "MJPG");
  EXPECT_EQ(u32_at(b, 192), 640u * 360 * 3);
  EXPECT_EQ(code_at(b, 212), "LIST");
  EXPECT_EQ(u32_at(b, 216), 4u);  // "movi" alone
  EXPECT_EQ(code_at(b, 220), "movi");
  EXPECT_EQ(code_at(b, 224), "idx1");
  EXPECT_EQ(u32_at(b, 228), 0u);
}

TEST(AviWriter, HeaderFieldsFollowRateAndAudio) {
  TempDir dir("vantoria-avi");
  struct Case {
    uint32_t fps;
    bool audio;
    uint32_t micros, hdrl, streams, movi_start;
  };
  for (const Case c : {Case{5, false, 200000, 192, 1, 220}, Case{3, true, 333333, 294, 2, 322},
                       Case{30, true, 33333, 294, 2, 322}}) {
    const auto path = dir / ("h" + std::to_string(c.fps) + ".avi");
    auto writer = avi_write_header(path, 320, 240, c.fps, c.audio);
    ASSERT_TRUE(writer.ok());
    EXPECT_EQ(writer->movi_start, c.movi_start);
    ASSERT_TRUE(avi_write_video_frame(*writer, Bytes(10, 1)).ok());
    EXPECT_EQ(writer->chunks.at(0).offset, 4u);
    ASSERT_TRUE(avi_finish(std::move(writer).value()).ok());
    const Bytes b = read_file(path);
    EXPECT_EQ(u32_at(b, 32), c.micros) << c.fps;
    EXPECT_EQ(u32_at(b, 16), c.hdrl) << c.fps;
    EXPECT_EQ(u32_at(b, 56), c.streams) << c.fps;
    EXPECT_EQ(code_at(b, c.movi_start + 4), "00dc") << c.fps;  // first chunk at 224 or 326
    if (c.audio) {
      EXPECT_EQ(code_at(b, 232), "auds");
      EXPECT_EQ(u32_at(b, 256), 16000u);
      EXPECT_EQ(u32_at(b, 276), 2u);
      EXPECT_EQ(u32_at(b, 300), 16000u);  // WAVEFORMATEX samples per second
      EXPECT_EQ(u32_at(b, 304), 32000u);
    }
  }
}

TEST(AviWriter, OddChunksArePaddedAndIndexedUnpadded) {
  TempDir dir("vantoria-avi");
  auto writer = avi_write_header(dir / "pad.avi", 64, 64, 5, true);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(avi_write_video_frame(*writer, Bytes(1001, 0xAB)).ok());
  const std::vector<int16_t> samples = {1, -1, 32767, -32768};
  ASSERT_TRUE(avi_write_audio(*writer, samples).ok());
  ASSERT_TRUE(avi_write_video_frame(*writer, Bytes(2, 0xCD)).ok());
  EXPECT_EQ(writer->frames, 2u);
  EXPECT_EQ(writer->audio_samples, 4u);
  EXPECT_EQ(writer->max_chunk, 1001u);
  ASSERT_EQ(writer->chunks.size(), 3u);
  EXPECT_EQ(writer->chunks[0].size, 1001u);
  EXPECT_EQ(writer->chunks[1].offset, 4u + 1001 + 9);
  EXPECT_EQ(writer->chunks[2].offset, 4u + 1010 + 16);
  ASSERT_TRUE(avi_finish(std::move(writer).value()).ok());

  const Bytes b = read_file(dir / "pad.avi");
  EXPECT_EQ(b[326 + 8 + 1001], 0);  // the pad byte
  const size_t audio_at = 326 + 1010;
  EXPECT_EQ(code_at(b, audio_at), "01wb");
  EXPECT_EQ(u32_at(b, audio_at + 4), 8u);
  EXPECT_EQ(Bytes(b.begin() + audio_at + 8, b.begin() + audio_at + 16),
            (Bytes{1, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80}));
  EXPECT_EQ(u32_at(b, 48), 2u);
  EXPECT_EQ(u32_at(b, 140), 2u);
  EXPECT_EQ(u32_at(b, 60), 1009u);
  EXPECT_EQ(u32_at(b, 264), 4u);
  const size_t idx1 = 326 + 1010 + 16 + 10;
  EXPECT_EQ(code_at(b, idx1), "idx1");
  EXPECT_EQ(u32_at(b, idx1 + 4), 48u);
  EXPECT_EQ(code_at(b, idx1 + 8), "00dc");
  EXPECT_EQ(u32_at(b, idx1 + 12), 0x10u);
  EXPECT_EQ(u32_at(b, idx1 + 16), 4u);
  EXPECT_EQ(u32_at(b, idx1 + 20), 1001u);
  EXPECT_EQ(u32_at(b, 318), idx1 - 322);  // movi list size
  EXPECT_EQ(u32_at(b, 4), b.size() - 8);
}

TEST(AviWriter, EmptyAudioOrAudioWithoutAStreamWritesNothing) {
  TempDir dir("vantoria-avi");
  auto with_audio = avi_write_header(dir / "a.avi", 64, 64, 5, true);
  auto without = avi_write_header(dir / "b.avi", 64, 64, 5, false);
  ASSERT_TRUE(with_audio.ok() && without.ok());
  ASSERT_TRUE(avi_write_audio(*with_audio, {}).ok());
  const std::vector<int16_t> samples(640, 7);
  ASSERT_TRUE(avi_write_audio(*without, samples).ok());
  EXPECT_TRUE(with_audio->chunks.empty());
  EXPECT_TRUE(without->chunks.empty());
  EXPECT_EQ(without->audio_samples, 0u);
  EXPECT_EQ(with_audio->position, 326u);
}

TEST(AviWriter, RefusesAnExistingFileAndZeroSizes) {
  TempDir dir("vantoria-avi");
  const auto taken = dir / "taken.avi";
  { std::ofstream(taken) << "keep me"; }
  auto writer = avi_write_header(taken, 64, 64, 5, false);
  ASSERT_FALSE(writer.ok());
  EXPECT_EQ(core_error_display(writer.error()),
            "não foi possível criar " + taken.string() + ": File exists (os error 17)");
  EXPECT_EQ(read_file(taken), (Bytes{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));

  for (const auto& [w, h, fps] : {std::tuple{0u, 64u, 5u}, {64u, 0u, 5u}, {64u, 64u, 0u}}) {
    const auto path = dir / "zero.avi";
    auto refused = avi_write_header(path, w, h, fps, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().is(CoreError::Kind::Malformed));
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(AviWriter, FfprobeReadsVideoAndAudioStreams) {
  TempDir dir("vantoria-avi");
  const auto path = dir / "probe.avi";
  auto writer = avi_write_header(path, 96, 64, 5, true);
  ASSERT_TRUE(writer.ok());
  std::vector<int16_t> tone(3200);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i % 40) * 400 - 8000);
  for (int i = 0; i < 12; ++i) {
    const Bytes jpeg = test_jpeg(96, 64, i);
    ASSERT_FALSE(jpeg.empty());
    ASSERT_TRUE(avi_write_video_frame(*writer, jpeg).ok());
    ASSERT_TRUE(avi_write_audio(*writer, tone).ok());
  }
  ASSERT_TRUE(avi_finish(std::move(writer).value()).ok());

  auto streams = run_tool({"ffprobe", "-v", "error", "-show_entries",
                           "stream=codec_name,width,height,sample_rate,channels", "-of",
                           "csv=p=0", path.string()});
  EXPECT_EQ(streams.status, 0) << streams.err;
  EXPECT_EQ(streams.out, "mjpeg,96,64\npcm_s16le,16000,1\n");
  EXPECT_EQ(streams.err, "");

  auto frames = run_tool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                          "-show_entries", "stream=nb_read_frames,r_frame_rate", "-of", "csv=p=0",
                          path.string()});
  EXPECT_EQ(frames.out, "5/1,12\n") << frames.err;

  auto decoded = run_tool({"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-f", "null",
                           "-"});
  EXPECT_EQ(decoded.status, 0);
  EXPECT_EQ(decoded.out + decoded.err, "");
}

}  // namespace
}  // namespace vantoria_core::recording
