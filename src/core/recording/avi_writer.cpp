#include "core/recording/avi_writer.h"


namespace vantoria_core::recording {

namespace {

constexpr uint32_t kKeyFrameFlag = 0x10;
constexpr uint32_t kMainHeaderFlags = 0x110;  // has index, interleaved
constexpr uint32_t kHdrlSizeVideo = 192;
constexpr uint32_t kHdrlSizeWithAudio = 294;
constexpr uint64_t kVideoOnlyMoviSizeAt = 216;
constexpr uint64_t kWithAudioMoviSizeAt = 318;
constexpr uint64_t kTotalFramesAt = 48;
constexpr uint64_t kMainBufferSizeAt = 60;
constexpr uint64_t kVideoLengthAt = 140;
constexpr uint64_t kVideoBufferSizeAt = 144;
constexpr uint64_t kAudioLengthAt = 264;

// Little-endian header bytes built in memory, then written in one go.
struct LeBytes {
  Bytes bytes;

  void code(const char (&text)[5]) { bytes.insert(bytes.end(), text, text + 4); }
  void code(const FourCc& c) { bytes.insert(bytes.end(), c.begin(), c.end()); }
  void u16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(v >> shift));
  }
  void zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
};

Bytes le_u32(uint32_t v) {
  LeBytes b;
  b.u32(v);
  return std::move(b.bytes);
}

void main_header(LeBytes& b, uint32_t w, uint32_t h, uint32_t fps, bool audio) {
  b.code("avih");
  b.u32(56);
  b.u32(1000000 / fps);  // microseconds per frame
  b.u32(0);              // maximum bytes per second
  b.u32(0);              // padding granularity
  b.u32(kMainHeaderFlags);
  b.u32(0);  // total frames, patched
  b.u32(0);  // initial frames
  b.u32(audio ? 2 : 1);
  b.u32(0);  // suggested buffer size, patched
  b.u32(w);
  b.u32(h);
  b.zeros(16);
}

void video_stream_list(LeBytes& b, uint32_t w, uint32_t h, uint32_t fps) {
  b.code("LIST");
  b.u32(116);
  b.code("strl");
  b.code("strh");
  b.u32(56);
  b.code("vids");
  b.code("MJPG");
  b.u32(0);   // flags
  b.u16(0);   // priority
  b.u16(0);   // language
  b.u32(0);   // initial frames
  b.u32(1);   // scale
  b.u32(fps); // rate
  b.u32(0);   // start
  b.u32(0);   // length, patched
  b.u32(0);   // suggested buffer size, patched
  b.u32(0xFFFFFFFF);
  b.u32(0);   // variable sample size
  b.u16(0);
  b.u16(0);
  b.u16(static_cast<uint16_t>(w));
  b.u16(static_cast<uint16_t>(h));
  b.code("strf");
  b.u32(40);
  b.u32(40);  // BITMAPINFOHEADER size
  b.u32(w);
  b.u32(h);
  b.u16(1);   // planes
  b.u16(24);  // bit count
  b.code("MJPG");
  b.u32(w * h * 3);  // wraps for huge pictures, as the field is only a hint
  b.zeros(16);
}

void audio_stream_list(LeBytes& b) {
  b.code("LIST");
  b.u32(94);
  b.code("strl");
  b.code("strh");
  b.u32(56);
  b.code("auds");
  b.u32(0);  // no handler
  b.u32(0);  // flags
  b.u16(0);
  b.u16(0);
  b.u32(0);  // initial frames
  b.u32(1);  // scale
  b.u32(kAviAudioRate);
  b.u32(0);  // start
  b.u32(0);  // length in samples, patched
  b.u32(kAviAudioRate);  // suggested buffer size
  b.u32(0xFFFFFFFF);
  b.u32(2);  // sample size
  b.zeros(8);
  b.code("strf");
  b.u32(18);
  b.u16(1);  // PCM
  b.u16(1);  // mono
  b.u32(kAviAudioRate);
  b.u32(kAviAudioRate * 2);
  b.u16(2);   // block align
  b.u16(16);  // bits per sample
  b.u16(0);   // extra size
}

Bytes header_bytes(uint32_t w, uint32_t h, uint32_t fps, bool audio) {
  LeBytes b;
  b.code("RIFF");
  b.u32(0);  // patched
  b.code("AVI ");
  b.code("LIST");
  b.u32(audio ? kHdrlSizeWithAudio : kHdrlSizeVideo);
  b.code("hdrl");
  main_header(b, w, h, fps, audio);
  video_stream_list(b, w, h, fps);
  if (audio) audio_stream_list(b);
  b.code("LIST");
  b.u32(0);  // movi size, patched
  return std::move(b.bytes);
}

}  // namespace

Status avi_write_bytes(AviWriter& writer, ByteView bytes) {
  Status written = writer.file.write(bytes);
  if (written) writer.position += bytes.size();
  return written;
}

Status avi_write_u16(AviWriter& writer, uint16_t value) {
  LeBytes b;
  b.u16(value);
  return avi_write_bytes(writer, b.bytes);
}

Status avi_write_u32(AviWriter& writer, uint32_t value) {
  return avi_write_bytes(writer, le_u32(value));
}

Result<AviWriter> avi_write_header(const std::filesystem::path& path, uint32_t width,
                                   uint32_t height, uint32_t fps, bool has_audio) {
  if (width == 0 || height == 0 || fps == 0) return CoreError::malformed();
  auto fd = create_new_file(path);
  if (!fd) {
    return CoreError::files("não foi possível criar " + path.string() + ": " +
                            fd.error().io.display());
  }
  AviWriter writer{.file = BufferedFile(std::move(fd).value(), kAviBufferSize)};
  writer.has_audio = has_audio;
  writer.width = width;
  writer.height = height;
  writer.fps = fps;
  Status written = avi_write_bytes(writer, header_bytes(width, height, fps, has_audio));
  if (!written) return std::move(written).error();
  writer.movi_start = writer.position;
  static constexpr uint8_t kMovi[] = {'m', 'o', 'v', 'i'};
  written = avi_write_bytes(writer, kMovi);
  if (!written) return std::move(written).error();
  return writer;
}

Status avi_write_chunk(AviWriter& writer, const FourCc& ckid, ByteView data) {
  if (data.size() > UINT32_MAX) return CoreError::frame_too_large(data.size());
  const auto size = static_cast<uint32_t>(data.size());
  writer.chunks.push_back(AviIndexEntry{ckid, kKeyFrameFlag,
                                        static_cast<uint32_t>(writer.position - writer.movi_start),
                                        size});
  if (size > writer.max_chunk) writer.max_chunk = size;
  LeBytes head;
  head.code(ckid);
  head.u32(size);
  Status written = avi_write_bytes(writer, head.bytes);
  if (written) written = avi_write_bytes(writer, data);
  if (written && size % 2 == 1) {
    static constexpr uint8_t kPad[] = {0};
    written = avi_write_bytes(writer, kPad);
  }
  return written;
}

Status avi_write_video_frame(AviWriter& writer, ByteView jpeg) {
  Status written = avi_write_chunk(writer, kVideoChunk, jpeg);
  if (written) writer.frames += 1;
  return written;
}

Status avi_write_audio(AviWriter& writer, std::span<const int16_t> samples) {
  if (samples.empty() || !writer.has_audio) return {};
  Bytes data(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<uint16_t>(samples[i]);
    data[2 * i] = static_cast<uint8_t>(v);
    data[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  Status written = avi_write_chunk(writer, kAudioChunk, data);
  if (written) writer.audio_samples += samples.size();
  return written;
}

Status avi_finish(AviWriter writer) {
  const uint64_t idx1_start = writer.position;
  LeBytes index;
  index.code("idx1");
  index.u32(static_cast<uint32_t>(16 * writer.chunks.size()));
  for (const AviIndexEntry& e : writer.chunks) {
    index.code(e.ckid);
    index.u32(e.flags);
    index.u32(e.offset);
    index.u32(e.size);
  }
  Status done = avi_write_bytes(writer, index.bytes);
  if (done) done = writer.file.flush();

  const uint64_t movi_size_at = writer.has_audio ? kWithAudioMoviSizeAt : kVideoOnlyMoviSizeAt;
  const uint32_t buffer_size = writer.max_chunk + 8;
  struct Patch {
    uint64_t at;
    uint32_t value;
  };
  const Patch patches[] = {
      {4, static_cast<uint32_t>(writer.position - 8)},
      {movi_size_at, static_cast<uint32_t>(idx1_start - writer.movi_start)},
      {kTotalFramesAt, writer.frames},
      {kVideoLengthAt, writer.frames},
      {kMainBufferSizeAt, buffer_size},
      {kVideoBufferSizeAt, buffer_size},
      {kAudioLengthAt, static_cast<uint32_t>(writer.audio_samples)},
  };
  for (const Patch& p : patches) {
    if (!done) break;
    if (p.at == kAudioLengthAt && !writer.has_audio) continue;
    done = write_exact_at(writer.file.fd(), p.at, le_u32(p.value));
  }
  if (done) done = writer.file.sync_to_disk();
  return done;  // the file is closed as the writer goes
}

}  // namespace vantoria_core::recording
