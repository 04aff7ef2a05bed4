#pragma once
// Opens a recording for playback and export: one walk over the record headers builds the index
// of every whole record, the seek points and the conversation. Payloads are decoded on demand,
// one record at a time. A file cut short (a crash mid-session, or one still being written)
// opens up to its last whole record.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error/result.h"
#include "core/recording/file_io.h"
#include "core/recording/format.h"

namespace vantoria_core::recording {

struct RecordIndexEntry {
  uint64_t offset = 0;  // of the record's 13-byte header
  uint64_t timestamp_ms = 0;
  uint32_t len = 0;  // payload length
  RecKind kind = RecKind::Header;
};

struct KeyFrameEntry {
  uint64_t timestamp_ms = 0;  // of the tiles it points to, not of the seek-point record
  size_t record = 0;          // position in the index of the frame's first tiles
  wire::ScreenInfo screen;
  uint64_t complete_ms = 0;   // of the seek-point record: when the frame was whole
};

struct RecordedChat {
  uint64_t timestamp_ms = 0;  // since the recording started
  std::string text;
  uint64_t time_ms = 0;  // wall clock: the header's start + timestamp_ms
  uint8_t sender = kSenderTechnician;
};

// One opening of a recording. Immutable after opening; read_record may be called from several
// threads at once (positioned reads share no cursor).
struct RecordingFile {
  std::filesystem::path path;
  RecHeader header;
  std::vector<RecordIndexEntry> index;  // in file order
  std::vector<KeyFrameEntry> key_frames;
  std::vector<RecordedChat> conversation;
  uint64_t duration_ms = 0;  // the largest timestamp in the index
  bool interrupted = true;   // no end mark was found
  UniqueFd file;
};

// Files "{path}: {system error}" when the file cannot be opened; Files "não é uma gravação do
// Kelvano" below 8 bytes, "... (ou é de uma versão mais nova)" for other first bytes, "gravação
// vazia ou corrompida" without a first header record; Malformed when that record does not
// decode; Io when the size cannot be read. A torn or invalid record header ends the walk.
Result<RecordingFile> open_recording_file(const std::filesystem::path& path);

// The record at `position` in the index, decoded: Malformed beyond the index or for a payload
// that does not decode, Io when it cannot be read. Trusts the index: the header is not read
// again.
Result<RecEvent> read_record(const RecordingFile& recording, size_t position);

}  // namespace vantoria_core::recording
