// Shared by the player benchmarks: a session recording written with exact times. 5 frames a
// second of which 20 tiles change, a whole frame (with its seek point) at a fixed interval, 40 ms
// audio blocks of both sides and a camera picture of each side every second.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/media/adpcm.h"
#include "core/media/video.h"
#include "core/recording/file_io.h"
#include "core/recording/writer.h"
#include "core/screen/synthetic.h"
#include "core/screen/tiles.h"

namespace vantoria_bench {

inline constexpr uint64_t kSessionFrameMs = 200;
inline constexpr uint64_t kSessionBlockMs = 40;

struct SessionShape {
  uint32_t width = 1920;
  uint32_t height = 1080;
  uint64_t length_ms = 8'000;
  uint64_t whole_every_ms = 4'000;
  uint32_t camera_width = 320;
  uint32_t camera_height = 240;
};

inline std::filesystem::path temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantoria-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

inline void write_session(const std::filesystem::path& path, const SessionShape& shape) {
  using namespace vantoria_core;
  using namespace vantoria_core::recording;
  const RecHeader header{1'760'000'000'000, wire::RecordingMode::Full, "123 456 789", kRecordingVersion};
  const wire::ScreenInfo screen_info{shape.width, shape.height, 64};
  const screen::Frame picture = screen::synthetic_frame(shape.width, shape.height, 3);
  const std::vector<wire::EncodedTile> whole = screen::encode_tiles(picture, screen::tile_grid(picture), true);
  media::AdpcmState voice;
  std::vector<int16_t> samples(640);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 97) % 8000);
  const Bytes audio = media::ima_adpcm_encode(voice, samples);
  media::CameraFrameEncoder encoder;
  const wire::VideoFrame camera = media::encode_video_frame(
      encoder, screen::synthetic_frame(shape.camera_width, shape.camera_height, 1), media::CameraClock::now())->message;

  BufferedFile out(std::move(create_new_file(path)).value(), kWriterBufferBytes);
  (void)out.write(kRecordingMagic);
  uint64_t offset = kRecordingMagic.size();
  auto put = [&](uint64_t t, const RecEvent& event) { offset += *write_record(out, t, event); };
  put(0, header);
  put(0, RecScreen{screen_info});
  size_t next_tile = 0;
  for (uint64_t t = 0; t < shape.length_ms; t += kSessionFrameMs) {
    const uint64_t frame_start = offset;
    const bool full = t % shape.whole_every_ms == 0;
    if (full) {
      put(t, RecTiles{whole});
    } else {
      std::vector<wire::EncodedTile> changed;
      for (int i = 0; i < 20; ++i) changed.push_back(whole[next_tile++ % whole.size()]);
      put(t, RecTiles{std::move(changed)});
    }
    put(t, RecFrameEnd{});
    if (full) put(t, RecKeyFrame{frame_start, screen_info});
    for (uint64_t a = t; a < t + kSessionFrameMs; a += kSessionBlockMs) {
      put(a, RecAudio{RecSide::Technician, {0, wire::AudioCodec::ImaAdpcm16k, audio}});
      put(a, RecAudio{RecSide::Client, {0, wire::AudioCodec::ImaAdpcm16k, audio}});
    }
    if (t % 1000 == 0) {
      put(t, RecCamera{RecSide::Technician, camera});
      put(t, RecCamera{RecSide::Client, camera});
    }
  }
  put(shape.length_ms, RecEnd{});
  (void)out.flush();
}

}  // namespace vantoria_bench
