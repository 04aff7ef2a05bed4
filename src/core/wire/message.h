#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/error/result.h"
#include "core/wire/reader.h"

namespace vantoria_core::wire {

// ---- Screen ---------------------------------------------------------------------------------

// Size of the shared screen and the side of its square tiles.
struct ScreenInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t tile_size = 0;
  bool operator==(const ScreenInfo&) const = default;
};

// Pixels of the remote screen.
struct Rect {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t w = 0;
  uint32_t h = 0;
  bool operator==(const Rect&) const = default;
};

enum class TileEncoding : uint8_t {
  Raw,   // BGRA, 4 bytes per pixel, w * h * 4 bytes
  Zstd,  // the same pixels compressed with zstd
  Jpeg,  // a JPEG picture of the tile
};

struct EncodedTile {
  Rect rect;
  TileEncoding encoding = TileEncoding::Raw;
  Bytes data;
  bool operator==(const EncodedTile&) const = default;
};

// ---- Input ----------------------------------------------------------------------------------

enum class PointerButton : uint8_t { Left, Right, Middle };

struct Modifiers {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool win = false;
  bool operator==(const Modifiers&) const = default;
};

// A key: one of the named keys, a function key F(n), or a character key.
struct KeyCode {
  enum class Kind : uint8_t {
    Enter, Tab, Backspace, Delete, Escape, Insert, Home, End, PageUp, PageDown,
    ArrowLeft, ArrowRight, ArrowUp, ArrowDown, Space,
    F,     // function_number
    Char,  // character
  };

  Kind kind = Kind::Enter;
  uint8_t function_number = 0;  // F: 1 for F1; taken as it comes from the wire
  char32_t character = 0;       // Char

  static KeyCode named(Kind kind) { return KeyCode{kind, 0, 0}; }
  static KeyCode f(uint8_t number) { return KeyCode{Kind::F, number, 0}; }
  static KeyCode ch(char32_t c) { return KeyCode{Kind::Char, 0, c}; }
  bool operator==(const KeyCode&) const = default;
};

struct MouseMove {
  uint32_t x = 0;  // absolute, in remote-screen pixels
  uint32_t y = 0;
  bool operator==(const MouseMove&) const = default;
};
struct MouseButton {
  PointerButton button = PointerButton::Left;
  bool down = false;
  bool operator==(const MouseButton&) const = default;
};
struct MouseWheel {
  int32_t dx = 0;
  int32_t dy = 0;
  bool operator==(const MouseWheel&) const = default;
};
struct Key {
  KeyCode key;
  Modifiers modifiers;
  bool operator==(const Key&) const = default;
};
struct Text {  // characters to type
  std::string text;
  bool operator==(const Text&) const = default;
};
struct SecureAttention {  // the Ctrl+Alt+Del request
  bool operator==(const SecureAttention&) const = default;
};

// Alternatives in wire-tag order.
using InputEvent = std::variant<MouseMove, MouseButton, MouseWheel, Key, Text, SecureAttention>;

enum class NoticeKind : uint8_t {
  InputBlocked,  // the client machine refuses injected mouse and keyboard input
};

// ---- Files ----------------------------------------------------------------------------------

struct FileEntry {
  std::string name;
  bool is_dir = false;
  uint64_t size = 0;
  uint64_t modified_ms = 0;  // milliseconds since 1970-01-01 UTC
  bool operator==(const FileEntry&) const = default;
};

struct DirListing {
  std::string path;                   // the listed folder
  std::optional<std::string> parent;  // the folder above it
  std::vector<FileEntry> entries;
  bool operator==(const DirListing&) const = default;
};

enum class DeleteMode : uint8_t { Recycle, Permanent };

struct MkDir {
  std::string parent;
  std::string name;
  bool operator==(const MkDir&) const = default;
};
struct Rename {
  std::string path;
  std::string new_name;
  bool operator==(const Rename&) const = default;
};
struct Delete {
  std::string path;
  DeleteMode mode = DeleteMode::Recycle;
  bool operator==(const Delete&) const = default;
};
struct Copy {
  std::string from;
  std::string to_dir;
  bool operator==(const Copy&) const = default;
};
struct Move {
  std::string from;
  std::string to_dir;
  bool operator==(const Move&) const = default;
};

// Alternatives in wire-tag order.
using FileOp = std::variant<MkDir, Rename, Delete, Copy, Move>;

// ---- Call media -----------------------------------------------------------------------------

enum class AudioCodec : uint8_t {
  ImaAdpcm16k,  // IMA ADPCM, 16000 samples per second, mono
};

struct AudioChunk {
  uint32_t seq = 0;
  AudioCodec codec = AudioCodec::ImaAdpcm16k;
  Bytes data;
  bool operator==(const AudioChunk&) const = default;
};

struct VideoFrame {
  uint32_t seq = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  Bytes jpeg;
  bool operator==(const VideoFrame&) const = default;
};

enum class RecordingMode : uint8_t {
  Full,      // the whole session
  CallOnly,  // the call's audio and cameras only
};

// ---- Messages -------------------------------------------------------------------------------
// A variant that wraps one value is that value's own type inside Message: ScreenInfo (tag 4),
// InputEvent (tag 9, "Input"), NoticeKind (tag 10, "Notice"), AudioChunk (tag 24, "Audio") and
// VideoFrame (tag 25, "Video").

struct Ping {
  uint64_t seq = 0;
  uint64_t sent_at_ms = 0;  // sender's wall clock, ms since 1970-01-01 UTC
  bool operator==(const Ping&) const = default;
};
struct Pong {
  uint64_t seq = 0;
  uint64_t sent_at_ms = 0;
  bool operator==(const Pong&) const = default;
};
struct Bye {
  bool operator==(const Bye&) const = default;
};
struct SessionInfo {
  bool control_allowed = false;
  bool operator==(const SessionInfo&) const = default;
};
struct TileBatch {
  uint64_t seq = 0;
  std::vector<EncodedTile> tiles;
  bool operator==(const TileBatch&) const = default;
};
struct FrameEnd {
  uint64_t seq = 0;
  bool operator==(const FrameEnd&) const = default;
};
struct FrameAck {
  uint64_t seq = 0;
  bool operator==(const FrameAck&) const = default;
};
struct RequestFull {
  bool operator==(const RequestFull&) const = default;
};
struct DirRequest {
  uint32_t req = 0;
  std::optional<std::string> path;  // none: the list of roots
  bool operator==(const DirRequest&) const = default;
};
struct DirReply {
  uint32_t req = 0;
  std::optional<DirListing> listing;
  std::optional<std::string> error;
  bool operator==(const DirReply&) const = default;
};
struct FileStart {
  uint32_t id = 0;
  std::string name;
  uint64_t size = 0;
  std::optional<std::string> dest_dir;
  bool operator==(const FileStart&) const = default;
};
struct FileChunk {
  uint32_t id = 0;
  Bytes data;
  bool operator==(const FileChunk&) const = default;
};
struct FileEnd {
  uint32_t id = 0;
  std::array<uint8_t, 32> sha256{};
  bool operator==(const FileEnd&) const = default;
};
struct FileAck {
  uint32_t id = 0;
  uint64_t received = 0;
  bool operator==(const FileAck&) const = default;
};
struct FileCancel {
  uint32_t id = 0;
  std::string reason;
  bool operator==(const FileCancel&) const = default;
};
struct FileGet {
  uint32_t id = 0;
  std::string path;
  bool operator==(const FileGet&) const = default;
};
struct FileOpRequest {
  uint32_t id = 0;
  FileOp op;
  bool operator==(const FileOpRequest&) const = default;
};
struct FileOpResult {
  uint32_t id = 0;
  std::optional<std::string> error;  // none: success
  bool operator==(const FileOpResult&) const = default;
};
struct Chat {
  std::string text;
  uint64_t sent_at_ms = 0;
  bool operator==(const Chat&) const = default;
};
struct MediaState {
  bool mic = false;
  bool cam = false;
  bool operator==(const MediaState&) const = default;
};
struct CallInvite {
  bool audio = false;
  bool video = false;
  bool operator==(const CallInvite&) const = default;
};
struct Recording {
  bool active = false;
  RecordingMode mode = RecordingMode::Full;
  bool operator==(const Recording&) const = default;
};

// The session messages; the wire tag is the alternative's index.
using Message = std::variant<Ping,           // 0
                             Pong,           // 1
                             Bye,            // 2
                             SessionInfo,    // 3
                             ScreenInfo,     // 4
                             TileBatch,      // 5
                             FrameEnd,       // 6
                             FrameAck,       // 7
                             RequestFull,    // 8
                             InputEvent,     // 9  Input
                             NoticeKind,     // 10 Notice
                             DirRequest,     // 11
                             DirReply,       // 12
                             FileStart,      // 13
                             FileChunk,      // 14
                             FileEnd,        // 15
                             FileAck,        // 16
                             FileCancel,     // 17
                             FileGet,        // 18
                             FileOpRequest,  // 19
                             FileOpResult,   // 20
                             Chat,           // 21
                             MediaState,     // 22
                             CallInvite,     // 23
                             AudioChunk,     // 24 Audio
                             VideoFrame,     // 25 Video
                             Recording>;     // 26
static_assert(std::variant_size_v<Message> == 27);

// Name of a message's variant as the protocol calls it ("Ping", "Input", "Audio", ...).
const char* message_name(const Message& message);

// ---- Capability probe (carried by the support side's first Ping) ----------------------------

inline constexpr uint64_t PING_PROBE_SEQ = 0xFFFFFFFFADA9B3B4ull;
inline constexpr uint64_t PROBE_REQUEST_BIT = 1ull << 62;
inline constexpr uint64_t PROBE_ANSWER_BIT = 1ull << 63;
inline constexpr uint64_t FEATURE_CONVERSATION = 1;
inline constexpr uint64_t FEATURE_CALL = 2;
inline constexpr uint64_t FEATURE_RECORDING = 4;
inline constexpr uint64_t FEATURE_MASK = 7;
// This version speaks all three.
inline constexpr uint64_t LOCAL_FEATURES = FEATURE_CONVERSATION | FEATURE_CALL | FEATURE_RECORDING;

// The probe Ping, and the client side's answer to it.
Ping probe_ping();
Pong probe_answer();
// A Ping is a probe only with the probe seq and the request bit set.
bool is_probe_ping(const Ping& ping);
// The client side's answer to any Ping: the probe answer for a probe, else the echo.
Pong answer_ping(const Ping& ping);
// Peer features from a Pong that carries the probe seq: the low bits when the answer bit is
// set, none when the peer only echoed. Other Pongs are round-trip answers: nullopt.
std::optional<uint64_t> probe_answer_features(const Pong& pong);

// ---- Codec ----------------------------------------------------------------------------------

// The tag byte then the fields in wire order. Cannot fail.
Bytes encode_message(const Message& message);
void append_message(Bytes& out, const Message& message);
// Room enough for most of the encoded message, to reserve before append_message.
size_t message_size_hint(const Message& message);

// One message from the front of `bytes`, and the unread rest.
struct DecodedMessage {
  Message message;
  ByteView rest;
};
WireResult<DecodedMessage> decode_message_and_rest(ByteView bytes);

// One message that must fill `bytes` exactly; any failure or leftover is CoreError::Malformed.
Result<Message> decode_message(ByteView bytes);

// The two-byte frame the support side sends before the handshake: true for the direct link.
Result<bool> decode_transport_choice(ByteView bytes);
Bytes encode_transport_choice(bool direct);

// Readers and writers of the nested values, for other formats that embed them.
WireResult<Message> read_message(WireReader& reader);
WireResult<InputEvent> read_input_event(WireReader& reader);
WireResult<EncodedTile> read_encoded_tile(WireReader& reader);
WireResult<ScreenInfo> read_screen_info(WireReader& reader);
WireResult<AudioChunk> read_audio_chunk(WireReader& reader);
WireResult<VideoFrame> read_video_frame(WireReader& reader);
void write_input_event(Bytes& out, const InputEvent& event);
void write_encoded_tile(Bytes& out, const EncodedTile& tile);
void write_screen_info(Bytes& out, const ScreenInfo& info);
void write_audio_chunk(Bytes& out, const AudioChunk& chunk);
void write_video_frame(Bytes& out, const VideoFrame& frame);

}  // namespace vantoria_core::wire
