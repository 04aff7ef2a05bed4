#include "core/recording/reader.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

namespace vantoria_core::recording {
namespace {

constexpr size_t kReadWindowBytes = 65'536;

constexpr size_t kShortReadBytes = 4096;

// Record headers through a 64 KiB window, so short records cost no system call each. After a
// long record the next one is likely long too: a short read then avoids reading payloads that
// are only skipped.
class HeaderWindow {
 public:
  explicit HeaderWindow(const UniqueFd& fd) : fd_(fd), window_(kReadWindowBytes) {}

  void expect_long_records(bool long_records) {
    refill_ = long_records ? kShortReadBytes : kReadWindowBytes;
  }

  // The 13 bytes at `pos`; false when they cannot be read.
  bool header_at(uint64_t pos, std::array<uint8_t, kRecordHeaderBytes>& out) {
    if (pos < start_ || pos + kRecordHeaderBytes > start_ + length_) {
      auto n = read_at(fd_, pos, std::span<uint8_t>(window_.data(), refill_));
      if (!n.ok()) return false;
      start_ = pos;
      length_ = *n;
      if (length_ < kRecordHeaderBytes) return false;
    }
    std::memcpy(out.data(), window_.data() + (pos - start_), kRecordHeaderBytes);
    return true;
  }

 private:
  const UniqueFd& fd_;
  Bytes window_;
  size_t refill_ = kReadWindowBytes;
  uint64_t start_ = 0;
  size_t length_ = 0;
};

void walk_records(RecordingFile& recording, uint64_t file_size) {
  // Headers lie in file order: a larger read-ahead serves the skips from fewer disk reads.
  ::posix_fadvise(recording.file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  HeaderWindow window(recording.file);
  std::array<uint8_t, kRecordHeaderBytes> bytes{};
  for (uint64_t pos = kRecordingMagic.size(); pos + kRecordHeaderBytes <= file_size;) {
    if (!window.header_at(pos, bytes)) break;
    const RecordHeader header = parse_record_header(bytes);
    if (header.kind > kLastRecKind || header.length > kMaxRecordPayload) break;
    if (pos + kRecordHeaderBytes + header.length > file_size) break;
    const auto kind = static_cast<RecKind>(header.kind);
    recording.index.push_back({pos, header.timestamp_ms, header.length, kind});
    if (kind == RecKind::End) recording.interrupted = false;
    window.expect_long_records(header.length >= kReadWindowBytes / 2);
    pos += kRecordHeaderBytes + header.length;
  }
}

// Seek points and conversation lines; records that cannot be read or point nowhere are left
// out.
void collect_key_frames_and_chat(RecordingFile& recording) {
  for (size_t i = 0; i < recording.index.size(); ++i) {
    const RecordIndexEntry& entry = recording.index[i];
    if (entry.kind != RecKind::KeyFrame && entry.kind != RecKind::Chat) continue;
    auto event = read_record(recording, i);
    if (!event.ok()) continue;
    if (const auto* key = std::get_if<RecKeyFrame>(&*event)) {
      const auto target = std::lower_bound(
          recording.index.begin(), recording.index.end(), key->offset,
          [](const RecordIndexEntry& e, uint64_t offset) { return e.offset < offset; });
      if (target == recording.index.end() || target->offset != key->offset) continue;
      recording.key_frames.push_back({target->timestamp_ms,
                                      static_cast<size_t>(target - recording.index.begin()),
                                      key->screen, entry.timestamp_ms});
    } else if (auto* chat = std::get_if<RecChat>(&*event)) {
      recording.conversation.push_back({entry.timestamp_ms, std::move(chat->text),
                                        recording.header.started_at_ms + entry.timestamp_ms,
                                        chat->sender});
    }
  }
}

}  // namespace

Result<RecordingFile> open_recording_file(const std::filesystem::path& path) {
  RecordingFile recording;
  recording.path = path;
  auto fd = open_for_reading(path);
  if (!fd.ok()) return CoreError::files(path.string() + ": " + fd.error().io.display());
  recording.file = std::move(fd).value();
  auto size = file_size(recording.file);
  if (!size.ok()) return std::move(size).error();

  std::array<uint8_t, 8> magic{};
  auto magic_read = read_at(recording.file, 0, magic);
  if (!magic_read.ok() || *magic_read < magic.size()) {
    return CoreError::files("não é uma gravação do Kelvano");
  }
  if (magic != kRecordingMagic) {
    return CoreError::files("não é uma gravação do Kelvano (ou é de uma versão mais nova)");
  }

  walk_records(recording, *size);
  for (const RecordIndexEntry& entry : recording.index) {
    recording.duration_ms = std::max(recording.duration_ms, entry.timestamp_ms);
  }
  if (recording.index.empty() || recording.index.front().kind != RecKind::Header) {
    return CoreError::files("gravação vazia ou corrompida");
  }
  auto first = read_record(recording, 0);
  if (!first.ok()) return std::move(first).error();
  auto* header = std::get_if<RecHeader>(&*first);
  if (!header) return CoreError::malformed();
  recording.header = std::move(*header);

  collect_key_frames_and_chat(recording);
  return recording;
}

Result<RecEvent> read_record(const RecordingFile& recording, size_t position) {
  if (position >= recording.index.size()) return CoreError::malformed();
  const RecordIndexEntry& entry = recording.index[position];
  Bytes payload(entry.len);
  if (Status read = read_exact_at(recording.file, entry.offset + kRecordHeaderBytes, payload);
      !read.ok()) {
    return read.error();
  }
  return decode_rec_payload(payload);
}

}  // namespace vantoria_core::recording
