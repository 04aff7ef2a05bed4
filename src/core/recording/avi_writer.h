#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/bytes.h"
#include "core/error/result.h"
#include "core/recording/file_io.h"

namespace vantoria_core::recording {

// A RIFF four-character code, such as "00dc".
using FourCc = std::array<char, 4>;

inline constexpr FourCc kVideoChunk{'0', '0', 'd', 'c'};
inline constexpr FourCc kAudioChunk{'0', '1', 'w', 'b'};
inline constexpr size_t kAviBufferSize = 1 << 20;
inline constexpr uint32_t kAviAudioRate = 16000;

struct AviIndexEntry {
  FourCc ckid{};
  uint32_t flags = 0;
  uint32_t offset = 0;  // from the "movi" code to the chunk's header
  uint32_t size = 0;    // data bytes, without the pad
};

// One AVI 1.0 file being written: Motion-JPEG video and, optionally, 16 kHz mono 16-bit PCM.
// Everything goes out sequentially; the index stays in memory until avi_finish writes it and
// patches the sizes left as 0 in the headers. One thread uses it.
struct AviWriter {
  BufferedFile file;
  uint64_t position = 0;  // offset of the next byte
  uint64_t movi_start = 0;
  std::vector<AviIndexEntry> chunks{};
  uint32_t frames = 0;
  uint32_t max_chunk = 0;
  uint64_t audio_samples = 0;
  bool has_audio = false;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps = 0;
};

// Creates the file new (never replacing one) and writes the headers up to "movi". Malformed for a
// zero size or rate; "não foi possível criar {path}: {system text}" when the file cannot be made.
Result<AviWriter> avi_write_header(const std::filesystem::path& path, uint32_t width,
                                   uint32_t height, uint32_t fps, bool has_audio);

// One chunk with its index entry, padded to an even length. FrameTooLarge at 4 GiB or more.
Status avi_write_chunk(AviWriter& writer, const FourCc& ckid, ByteView data);

// One JPEG picture as the next video frame.
Status avi_write_video_frame(AviWriter& writer, ByteView jpeg);

// One audio chunk of the samples; nothing when there are none or the file has no audio stream.
Status avi_write_audio(AviWriter& writer, std::span<const int16_t> samples);

// Writes the index, patches the sizes and counts, pushes the file to the disk and closes it.
Status avi_finish(AviWriter writer);

// The low-level writes: each advances `position`.
Status avi_write_bytes(AviWriter& writer, ByteView bytes);
Status avi_write_u16(AviWriter& writer, uint16_t value);
Status avi_write_u32(AviWriter& writer, uint32_t value);

}  // namespace vantoria_core::recording
