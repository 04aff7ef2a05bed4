#pragma once
// The ".tzrec" session recording: the 8-byte magic, then records back to back, each a 13-byte
// header (payload length u32 LE, kind u8, milliseconds since the recording started u64 LE) and
// a payload holding one RecEvent encoded like the wire messages: the tag, then the fields. No
// directory and no trailer, so a file cut short stays readable up to its last whole record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/error/result.h"
#include "core/wire/message.h"

namespace vantoria_core::recording {

class BufferedFile;

inline constexpr std::array<uint8_t, 8> kRecordingMagic = {'T', 'Z', 'R', 'E', 'C', 0x01, 0x0D, 0x0A};
inline constexpr size_t kRecordHeaderBytes = 13;
inline constexpr uint32_t kMaxRecordPayload = 4'194'304;
// The program version written into every recording's header.
inline constexpr const char* kRecordingVersion = "0.1.0";

// Whose media an audio or camera record carries.
enum class RecSide : uint8_t {
  Technician,  // the support user's own microphone and camera
  Client,      // what arrived from the client
};

// Who wrote a conversation line.
inline constexpr uint8_t kSenderTechnician = 0;
inline constexpr uint8_t kSenderClient = 1;
inline constexpr uint8_t kSenderSystem = 2;

// The kind in a record header: the tag, except that audio and camera records fold the side in
// (tag + 4 x side), so one side's media can be picked from the headers alone.
enum class RecKind : uint8_t {
  Header = 0,
  Screen = 1,
  Tiles = 2,
  FrameEnd = 3,
  KeyFrame = 4,
  Chat = 5,
  TechnicianAudio = 6,
  TechnicianCamera = 7,
  Notice = 8,
  End = 9,
  ClientAudio = 10,
  ClientCamera = 11,
};
inline constexpr uint8_t kLastRecKind = 11;

struct RecHeader {
  uint64_t started_at_ms = 0;  // wall clock, ms since 1970-01-01 UTC
  wire::RecordingMode mode = wire::RecordingMode::Full;
  std::string peer;
  std::string version;
  bool operator==(const RecHeader&) const = default;
};
struct RecScreen {
  wire::ScreenInfo info;
  bool operator==(const RecScreen&) const = default;
};
struct RecTiles {
  std::vector<wire::EncodedTile> tiles;
  bool operator==(const RecTiles&) const = default;
};
// The remote frame whose tiles precede it is complete.
struct RecFrameEnd {
  bool operator==(const RecFrameEnd&) const = default;
};
// A seek point: replaying from the record at `offset` (the first tiles of a frame that covered
// the whole screen) rebuilds the picture without anything before it.
struct RecKeyFrame {
  uint64_t offset = 0;
  wire::ScreenInfo screen;
  bool operator==(const RecKeyFrame&) const = default;
};
struct RecChat {
  uint8_t sender = kSenderTechnician;  // 0 technician, 1 client, 2 system note
  std::string text;
  bool operator==(const RecChat&) const = default;
};
struct RecAudio {
  RecSide side = RecSide::Technician;
  wire::AudioChunk chunk;  // one IMA ADPCM block
  bool operator==(const RecAudio&) const = default;
};
struct RecCamera {
  RecSide side = RecSide::Technician;
  wire::VideoFrame frame;  // one JPEG picture
  bool operator==(const RecCamera&) const = default;
};
struct RecNotice {
  std::string text;
  bool operator==(const RecNotice&) const = default;
};
// The recording was closed in an orderly way.
struct RecEnd {
  bool operator==(const RecEnd&) const = default;
};

// Alternatives in tag order.
using RecEvent = std::variant<RecHeader,    // 0
                              RecScreen,    // 1
                              RecTiles,     // 2
                              RecFrameEnd,  // 3
                              RecKeyFrame,  // 4
                              RecChat,      // 5
                              RecAudio,     // 6
                              RecCamera,    // 7
                              RecNotice,    // 8
                              RecEnd>;      // 9

RecKind record_kind(const RecEvent& event);

struct RecordHeader {
  uint32_t length = 0;
  uint8_t kind = 0;  // as stored: may be out of range in a damaged file
  uint64_t timestamp_ms = 0;
};
RecordHeader parse_record_header(std::span<const uint8_t, kRecordHeaderBytes> bytes);

// The payload: tag, then the fields. Cannot fail; the size limit is the record's business.
Bytes encode_rec_payload(const RecEvent& event);

// Header and payload; FrameTooLarge (with the length) for a payload above 4,194,304 bytes.
Result<Bytes> encode_record(uint64_t timestamp_ms, const RecEvent& event);

// Appends one record to `out` and returns its size (13 + length). FrameTooLarge writes nothing;
// an output failure is Io.
Result<uint64_t> write_record(BufferedFile& out, uint64_t timestamp_ms, const RecEvent& event);

// Malformed for an empty payload, an unknown tag, a field cut short, a varint too long or too
// large for its width, an enumerated value out of range, invalid UTF-8, or bytes left over.
// Allocations stay within what the payload backs.
Result<RecEvent> decode_rec_payload(ByteView payload);

}  // namespace vantoria_core::recording
