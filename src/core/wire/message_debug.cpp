#include "core/wire/message_debug.h"

#include <type_traits>

namespace vantoria_core::wire {
namespace {

// Scalars and containers; the records and enums come from the header's declarations.
void put(DebugWriter& w, bool v) { w.boolean(v); }
void put(DebugWriter& w, uint8_t v) { w.number(v); }
void put(DebugWriter& w, uint16_t v) { w.number(v); }
void put(DebugWriter& w, uint32_t v) { w.number(v); }
void put(DebugWriter& w, uint64_t v) { w.number(v); }
void put(DebugWriter& w, int32_t v) { w.signed_number(v); }
void put(DebugWriter& w, const std::string& v) { w.text(v); }
void put(DebugWriter& w, const Bytes& v) { w.bytes(v); }
void put(DebugWriter& w, const std::array<uint8_t, 32>& v) { w.bytes(v); }

template <typename T>
void put(DebugWriter& w, const T& v) {
  write_debug(w, v);
}

template <typename T>
void put(DebugWriter& w, const std::optional<T>& v) {
  if (!v) {
    w.none();
    return;
  }
  w.begin_some();
  w.item();
  put(w, *v);
  w.end_some();
}

template <typename T>
void put(DebugWriter& w, const std::vector<T>& items) {
  w.begin_list();
  for (const auto& item : items) {
    w.item();
    put(w, item);
  }
  w.end_list();
}

template <typename T>
struct Field {
  const char* name;
  const T& value;
};

template <typename... Ts>
void record(DebugWriter& w, std::string_view name, Field<Ts>... fields) {
  w.begin_record(name);
  ((w.field(fields.name), put(w, fields.value)), ...);
  w.end_record();
}

template <typename T>
void tuple(DebugWriter& w, std::string_view name, const T& value) {
  w.begin_tuple(name);
  w.item();
  put(w, value);
  w.end_tuple();
}

// The variants of the message and nested records that render as records named like their type.
void write_fields(DebugWriter& w, const Ping& v) {
  record(w, "Ping", Field<uint64_t>{"seq", v.seq}, Field<uint64_t>{"sent_at_ms", v.sent_at_ms});
}
void write_fields(DebugWriter& w, const Pong& v) {
  record(w, "Pong", Field<uint64_t>{"seq", v.seq}, Field<uint64_t>{"sent_at_ms", v.sent_at_ms});
}
void write_fields(DebugWriter& w, const Bye&) { record(w, "Bye"); }
void write_fields(DebugWriter& w, const SessionInfo& v) {
  record(w, "SessionInfo", Field<bool>{"control_allowed", v.control_allowed});
}
void write_fields(DebugWriter& w, const TileBatch& v) {
  record(w, "TileBatch", Field<uint64_t>{"seq", v.seq},
         Field<std::vector<EncodedTile>>{"tiles", v.tiles});
}
void write_fields(DebugWriter& w, const FrameEnd& v) {
  record(w, "FrameEnd", Field<uint64_t>{"seq", v.seq});
}
void write_fields(DebugWriter& w, const FrameAck& v) {
  record(w, "FrameAck", Field<uint64_t>{"seq", v.seq});
}
void write_fields(DebugWriter& w, const RequestFull&) { record(w, "RequestFull"); }
void write_fields(DebugWriter& w, const DirRequest& v) {
  record(w, "DirRequest", Field<uint32_t>{"req", v.req},
         Field<std::optional<std::string>>{"path", v.path});
}
void write_fields(DebugWriter& w, const DirReply& v) {
  record(w, "DirReply", Field<uint32_t>{"req", v.req},
         Field<std::optional<DirListing>>{"listing", v.listing},
         Field<std::optional<std::string>>{"error", v.error});
}
void write_fields(DebugWriter& w, const FileStart& v) {
  record(w, "FileStart", Field<uint32_t>{"id", v.id}, Field<std::string>{"name", v.name},
         Field<uint64_t>{"size", v.size},
         Field<std::optional<std::string>>{"dest_dir", v.dest_dir});
}
void write_fields(DebugWriter& w, const FileChunk& v) {
  record(w, "FileChunk", Field<uint32_t>{"id", v.id}, Field<Bytes>{"data", v.data});
}
void write_fields(DebugWriter& w, const FileEnd& v) {
  record(w, "FileEnd", Field<uint32_t>{"id", v.id},
         Field<std::array<uint8_t, 32>>{"sha256", v.sha256});
}
void write_fields(DebugWriter& w, const FileAck& v) {
  record(w, "FileAck", Field<uint32_t>{"id", v.id}, Field<uint64_t>{"received", v.received});
}
void write_fields(DebugWriter& w, const FileCancel& v) {
  record(w, "FileCancel", Field<uint32_t>{"id", v.id}, Field<std::string>{"reason", v.reason});
}
void write_fields(DebugWriter& w, const FileGet& v) {
  record(w, "FileGet", Field<uint32_t>{"id", v.id}, Field<std::string>{"path", v.path});
}
void write_fields(DebugWriter& w, const FileOpRequest& v) {
  record(w, "FileOpRequest", Field<uint32_t>{"id", v.id}, Field<FileOp>{"op", v.op});
}
void write_fields(DebugWriter& w, const FileOpResult& v) {
  record(w, "FileOpResult", Field<uint32_t>{"id", v.id},
         Field<std::optional<std::string>>{"error", v.error});
}
void write_fields(DebugWriter& w, const Chat& v) {
  record(w, "Chat", Field<std::string>{"text", v.text},
         Field<uint64_t>{"sent_at_ms", v.sent_at_ms});
}
void write_fields(DebugWriter& w, const MediaState& v) {
  record(w, "MediaState", Field<bool>{"mic", v.mic}, Field<bool>{"cam", v.cam});
}
void write_fields(DebugWriter& w, const CallInvite& v) {
  record(w, "CallInvite", Field<bool>{"audio", v.audio}, Field<bool>{"video", v.video});
}
void write_fields(DebugWriter& w, const Recording& v) {
  record(w, "Recording", Field<bool>{"active", v.active}, Field<RecordingMode>{"mode", v.mode});
}
// The message variants that wrap one value show the variant's name around it.
void write_fields(DebugWriter& w, const ScreenInfo& v) { tuple(w, "ScreenInfo", v); }
void write_fields(DebugWriter& w, const InputEvent& v) { tuple(w, "Input", v); }
void write_fields(DebugWriter& w, NoticeKind v) { tuple(w, "Notice", v); }
void write_fields(DebugWriter& w, const AudioChunk& v) { tuple(w, "Audio", v); }
void write_fields(DebugWriter& w, const VideoFrame& v) { tuple(w, "Video", v); }

void write_fields(DebugWriter& w, const MouseMove& v) {
  record(w, "MouseMove", Field<uint32_t>{"x", v.x}, Field<uint32_t>{"y", v.y});
}
void write_fields(DebugWriter& w, const MouseButton& v) {
  record(w, "MouseButton", Field<PointerButton>{"button", v.button}, Field<bool>{"down", v.down});
}
void write_fields(DebugWriter& w, const MouseWheel& v) {
  record(w, "MouseWheel", Field<int32_t>{"dx", v.dx}, Field<int32_t>{"dy", v.dy});
}
void write_fields(DebugWriter& w, const Key& v) {
  record(w, "Key", Field<KeyCode>{"key", v.key}, Field<Modifiers>{"modifiers", v.modifiers});
}
void write_fields(DebugWriter& w, const Text& v) { tuple(w, "Text", v.text); }
void write_fields(DebugWriter& w, const SecureAttention&) { record(w, "SecureAttention"); }

void write_fields(DebugWriter& w, const MkDir& v) {
  record(w, "MkDir", Field<std::string>{"parent", v.parent}, Field<std::string>{"name", v.name});
}
void write_fields(DebugWriter& w, const Rename& v) {
  record(w, "Rename", Field<std::string>{"path", v.path},
         Field<std::string>{"new_name", v.new_name});
}
void write_fields(DebugWriter& w, const Delete& v) {
  record(w, "Delete", Field<std::string>{"path", v.path}, Field<DeleteMode>{"mode", v.mode});
}
void write_fields(DebugWriter& w, const Copy& v) {
  record(w, "Copy", Field<std::string>{"from", v.from}, Field<std::string>{"to_dir", v.to_dir});
}
void write_fields(DebugWriter& w, const Move& v) {
  record(w, "Move", Field<std::string>{"from", v.from}, Field<std::string>{"to_dir", v.to_dir});
}

template <typename E, size_t N>
void enum_name(DebugWriter& w, E v, const char* const (&names)[N]) {
  const auto index = static_cast<size_t>(v);
  w.raw(index < N ? names[index] : "?");
}

}  // namespace

void write_debug(DebugWriter& w, const Message& v) {
  std::visit([&](const auto& alternative) { write_fields(w, alternative); }, v);
}

void write_debug(DebugWriter& w, const ScreenInfo& v) {
  record(w, "ScreenInfo", Field<uint32_t>{"width", v.width}, Field<uint32_t>{"height", v.height},
         Field<uint32_t>{"tile_size", v.tile_size});
}

void write_debug(DebugWriter& w, const EncodedTile& v) {
  record(w, "EncodedTile", Field<Rect>{"rect", v.rect}, Field<TileEncoding>{"encoding", v.encoding},
         Field<Bytes>{"data", v.data});
}

void write_debug(DebugWriter& w, const Rect& v) {
  record(w, "Rect", Field<uint32_t>{"x", v.x}, Field<uint32_t>{"y", v.y}, Field<uint32_t>{"w", v.w},
         Field<uint32_t>{"h", v.h});
}

void write_debug(DebugWriter& w, TileEncoding v) { enum_name(w, v, {"Raw", "Zstd", "Jpeg"}); }

void write_debug(DebugWriter& w, const InputEvent& v) {
  std::visit([&](const auto& alternative) { write_fields(w, alternative); }, v);
}

void write_debug(DebugWriter& w, PointerButton v) { enum_name(w, v, {"Left", "Right", "Middle"}); }

void write_debug(DebugWriter& w, const KeyCode& v) {
  static const char* const names[] = {
      "Enter",   "Tab",       "Backspace", "Delete",   "Escape",    "Insert",
      "Home",    "End",       "PageUp",    "PageDown", "ArrowLeft", "ArrowRight",
      "ArrowUp", "ArrowDown", "Space",     "F",        "Char"};
  if (v.kind == KeyCode::Kind::F) {
    tuple(w, "F", v.function_number);
  } else if (v.kind == KeyCode::Kind::Char) {
    w.begin_tuple("Char");
    w.item();
    w.character(v.character);
    w.end_tuple();
  } else {
    enum_name(w, v.kind, names);
  }
}

void write_debug(DebugWriter& w, const Modifiers& v) {
  record(w, "Modifiers", Field<bool>{"ctrl", v.ctrl}, Field<bool>{"alt", v.alt},
         Field<bool>{"shift", v.shift}, Field<bool>{"win", v.win});
}

void write_debug(DebugWriter& w, NoticeKind v) { enum_name(w, v, {"InputBlocked"}); }

void write_debug(DebugWriter& w, const DirListing& v) {
  record(w, "DirListing", Field<std::string>{"path", v.path},
         Field<std::optional<std::string>>{"parent", v.parent},
         Field<std::vector<FileEntry>>{"entries", v.entries});
}

void write_debug(DebugWriter& w, const FileEntry& v) {
  record(w, "FileEntry", Field<std::string>{"name", v.name}, Field<bool>{"is_dir", v.is_dir},
         Field<uint64_t>{"size", v.size}, Field<uint64_t>{"modified_ms", v.modified_ms});
}

void write_debug(DebugWriter& w, const FileOp& v) {
  std::visit([&](const auto& alternative) { write_fields(w, alternative); }, v);
}

void write_debug(DebugWriter& w, DeleteMode v) { enum_name(w, v, {"Recycle", "Permanent"}); }

void write_debug(DebugWriter& w, const AudioChunk& v) {
  record(w, "AudioChunk", Field<uint32_t>{"seq", v.seq}, Field<AudioCodec>{"codec", v.codec},
         Field<Bytes>{"data", v.data});
}

void write_debug(DebugWriter& w, AudioCodec v) { enum_name(w, v, {"ImaAdpcm16k"}); }

void write_debug(DebugWriter& w, const VideoFrame& v) {
  record(w, "VideoFrame", Field<uint32_t>{"seq", v.seq}, Field<uint16_t>{"width", v.width},
         Field<uint16_t>{"height", v.height}, Field<Bytes>{"jpeg", v.jpeg});
}

void write_debug(DebugWriter& w, RecordingMode v) { enum_name(w, v, {"Full", "CallOnly"}); }

void write_debug(DebugWriter& w, const SocketAddr& v) { w.raw(v.to_string()); }

}  // namespace vantoria_core::wire
