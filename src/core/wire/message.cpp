#include "core/wire/message.h"

#include <type_traits>
#include <utility>

#include "core/wire/writer.h"

namespace vantoria_core::wire {
namespace {

template <typename T>
using As = std::type_identity<T>;

// ---- Writing: one overload per type, fields in wire order -----------------------------------
// Members of one struct, so every overload is visible to the templates whatever their order.
struct Put {
  static void put(Bytes& out, uint64_t v) { write_varint(out, v); }
  static void put(Bytes& out, uint32_t v) { write_varint(out, v); }
  static void put(Bytes& out, uint16_t v) { write_varint(out, v); }
  static void put(Bytes& out, int32_t v) { write_zigzag_i32(out, v); }
  static void put(Bytes& out, bool v) { write_bool(out, v); }
  static void put(Bytes& out, const std::string& v) { write_string(out, v); }
  static void put(Bytes& out, const Bytes& v) { write_bytes(out, v); }
  static void put(Bytes& out, const std::array<uint8_t, 32>& v) { write_raw(out, v); }
  template <typename E>
  requires std::is_enum_v<E>
  static void put(Bytes& out, E v) { write_tag(out, static_cast<uint32_t>(v)); }
  template <typename T>
  static void put(Bytes& out, const std::optional<T>& v) {
    write_option_flag(out, v.has_value());
    if (v) put(out, *v);
  }
  template <typename T>
  static void put(Bytes& out, const std::vector<T>& items) {
    write_varint(out, items.size());
    for (const auto& item : items) put(out, item);
  }
  template <typename... Ts>
  static void put(Bytes& out, const std::variant<Ts...>& v) {
    write_tag(out, static_cast<uint32_t>(v.index()));
    std::visit([&](const auto& alternative) { put(out, alternative); }, v);
  }
  template <typename... Fields>
  static void put_all(Bytes& out, const Fields&... fields) {
    (put(out, fields), ...);
  }

  static void put(Bytes& out, const ScreenInfo& v) { put_all(out, v.width, v.height, v.tile_size); }
  static void put(Bytes& out, const Rect& v) { put_all(out, v.x, v.y, v.w, v.h); }
  static void put(Bytes& out, const EncodedTile& v) { put_all(out, v.rect, v.encoding, v.data); }
  static void put(Bytes& out, const Modifiers& v) { put_all(out, v.ctrl, v.alt, v.shift, v.win); }
  static void put(Bytes& out, const KeyCode& v) {
    write_tag(out, static_cast<uint32_t>(v.kind));
    if (v.kind == KeyCode::Kind::F) write_byte(out, v.function_number);
    if (v.kind == KeyCode::Kind::Char) write_char(out, v.character);
  }
  static void put(Bytes& out, const MouseMove& v) { put_all(out, v.x, v.y); }
  static void put(Bytes& out, const MouseButton& v) { put_all(out, v.button, v.down); }
  static void put(Bytes& out, const MouseWheel& v) { put_all(out, v.dx, v.dy); }
  static void put(Bytes& out, const Key& v) { put_all(out, v.key, v.modifiers); }
  static void put(Bytes& out, const Text& v) { put(out, v.text); }
  static void put(Bytes&, const SecureAttention&) {}
  static void put(Bytes& out, const FileEntry& v) {
    put_all(out, v.name, v.is_dir, v.size, v.modified_ms);
  }
  static void put(Bytes& out, const DirListing& v) { put_all(out, v.path, v.parent, v.entries); }
  static void put(Bytes& out, const MkDir& v) { put_all(out, v.parent, v.name); }
  static void put(Bytes& out, const Rename& v) { put_all(out, v.path, v.new_name); }
  static void put(Bytes& out, const Delete& v) { put_all(out, v.path, v.mode); }
  static void put(Bytes& out, const Copy& v) { put_all(out, v.from, v.to_dir); }
  static void put(Bytes& out, const Move& v) { put_all(out, v.from, v.to_dir); }
  static void put(Bytes& out, const AudioChunk& v) { put_all(out, v.seq, v.codec, v.data); }
  static void put(Bytes& out, const VideoFrame& v) {
    put_all(out, v.seq, v.width, v.height, v.jpeg);
  }

  static void put(Bytes& out, const Ping& v) { put_all(out, v.seq, v.sent_at_ms); }
  static void put(Bytes& out, const Pong& v) { put_all(out, v.seq, v.sent_at_ms); }
  static void put(Bytes&, const Bye&) {}
  static void put(Bytes& out, const SessionInfo& v) { put(out, v.control_allowed); }
  static void put(Bytes& out, const TileBatch& v) { put_all(out, v.seq, v.tiles); }
  static void put(Bytes& out, const FrameEnd& v) { put(out, v.seq); }
  static void put(Bytes& out, const FrameAck& v) { put(out, v.seq); }
  static void put(Bytes&, const RequestFull&) {}
  static void put(Bytes& out, const DirRequest& v) { put_all(out, v.req, v.path); }
  static void put(Bytes& out, const DirReply& v) { put_all(out, v.req, v.listing, v.error); }
  static void put(Bytes& out, const FileStart& v) {
    put_all(out, v.id, v.name, v.size, v.dest_dir);
  }
  static void put(Bytes& out, const FileChunk& v) { put_all(out, v.id, v.data); }
  static void put(Bytes& out, const FileEnd& v) { put_all(out, v.id, v.sha256); }
  static void put(Bytes& out, const FileAck& v) { put_all(out, v.id, v.received); }
  static void put(Bytes& out, const FileCancel& v) { put_all(out, v.id, v.reason); }
  static void put(Bytes& out, const FileGet& v) { put_all(out, v.id, v.path); }
  static void put(Bytes& out, const FileOpRequest& v) { put_all(out, v.id, v.op); }
  static void put(Bytes& out, const FileOpResult& v) { put_all(out, v.id, v.error); }
  static void put(Bytes& out, const Chat& v) { put_all(out, v.text, v.sent_at_ms); }
  static void put(Bytes& out, const MediaState& v) { put_all(out, v.mic, v.cam); }
  static void put(Bytes& out, const CallInvite& v) { put_all(out, v.audio, v.video); }
  static void put(Bytes& out, const Recording& v) { put_all(out, v.active, v.mode); }
};

// ---- Reading: one overload per type, fields in wire order -----------------------------------
struct Get {
  static WireResult<uint64_t> get(WireReader& r, As<uint64_t>) { return r.read_varint(); }
  static WireResult<uint32_t> get(WireReader& r, As<uint32_t>) { return r.read_varint_u32(); }
  static WireResult<uint16_t> get(WireReader& r, As<uint16_t>) { return r.read_varint_u16(); }
  static WireResult<int32_t> get(WireReader& r, As<int32_t>) { return r.read_zigzag_i32(); }
  static WireResult<bool> get(WireReader& r, As<bool>) { return r.read_bool(); }
  static WireResult<std::string> get(WireReader& r, As<std::string>) { return r.read_string(); }
  static WireResult<Bytes> get(WireReader& r, As<Bytes>) { return r.read_bytes(); }
  static WireResult<std::array<uint8_t, 32>> get(WireReader& r, As<std::array<uint8_t, 32>>) {
    return r.read_array32();
  }

  template <typename E>
  requires std::is_enum_v<E>
  static WireResult<E> read_enum(WireReader& r, uint32_t last_index) {
    uint32_t tag = 0;
    WIRE_TRY(tag, r.read_tag(last_index));
    return static_cast<E>(tag);
  }
  static WireResult<TileEncoding> get(WireReader& r, As<TileEncoding>) {
    return read_enum<TileEncoding>(r, 2);
  }
  static WireResult<PointerButton> get(WireReader& r, As<PointerButton>) {
    return read_enum<PointerButton>(r, 2);
  }
  static WireResult<NoticeKind> get(WireReader& r, As<NoticeKind>) {
    return read_enum<NoticeKind>(r, 0);
  }
  static WireResult<DeleteMode> get(WireReader& r, As<DeleteMode>) {
    return read_enum<DeleteMode>(r, 1);
  }
  static WireResult<AudioCodec> get(WireReader& r, As<AudioCodec>) {
    return read_enum<AudioCodec>(r, 0);
  }
  static WireResult<RecordingMode> get(WireReader& r, As<RecordingMode>) {
    return read_enum<RecordingMode>(r, 1);
  }

  template <typename T>
  static WireResult<std::optional<T>> get(WireReader& r, As<std::optional<T>>) {
    return r.read_option<T>([](WireReader& inner) { return get(inner, As<T>{}); });
  }
  template <typename T>
  static WireResult<std::vector<T>> get(WireReader& r, As<std::vector<T>>) {
    return r.read_list<T>([](WireReader& inner) { return get(inner, As<T>{}); });
  }

  // Reads each listed field into `fields...` in order, stopping at the first failure.
  template <typename... Fields>
  static WireResult<bool> get_all(WireReader& r, Fields&... fields) {
    std::optional<WireError> failed;
    auto one = [&](auto& field) {
      if (failed) return;
      auto value = get(r, As<std::remove_reference_t<decltype(field)>>{});
      if (value.ok())
        field = std::move(value).value();
      else
        failed = value.error();
    };
    (one(fields), ...);
    if (failed) return *failed;
    return true;
  }

  // Hands back the record once all its fields were read.
  template <typename T>
  static WireResult<T> filled(WireResult<bool> status, T& v) {
    if (!status.ok()) return status.error();
    return std::move(v);
  }

  static WireResult<ScreenInfo> get(WireReader& r, As<ScreenInfo>) {
    ScreenInfo v;
    return filled(get_all(r, v.width, v.height, v.tile_size), v);
  }
  static WireResult<Rect> get(WireReader& r, As<Rect>) {
    Rect v;
    return filled(get_all(r, v.x, v.y, v.w, v.h), v);
  }
  static WireResult<EncodedTile> get(WireReader& r, As<EncodedTile>) {
    EncodedTile v;
    return filled(get_all(r, v.rect, v.encoding, v.data), v);
  }
  static WireResult<Modifiers> get(WireReader& r, As<Modifiers>) {
    Modifiers v;
    return filled(get_all(r, v.ctrl, v.alt, v.shift, v.win), v);
  }
  static WireResult<MouseMove> get(WireReader& r, As<MouseMove>) {
    MouseMove v;
    return filled(get_all(r, v.x, v.y), v);
  }
  static WireResult<MouseButton> get(WireReader& r, As<MouseButton>) {
    MouseButton v;
    return filled(get_all(r, v.button, v.down), v);
  }
  static WireResult<MouseWheel> get(WireReader& r, As<MouseWheel>) {
    MouseWheel v;
    return filled(get_all(r, v.dx, v.dy), v);
  }
  static WireResult<FileEntry> get(WireReader& r, As<FileEntry>) {
    FileEntry v;
    return filled(get_all(r, v.name, v.is_dir, v.size, v.modified_ms), v);
  }
  static WireResult<DirListing> get(WireReader& r, As<DirListing>) {
    DirListing v;
    return filled(get_all(r, v.path, v.parent, v.entries), v);
  }
  static WireResult<MkDir> get(WireReader& r, As<MkDir>) {
    MkDir v;
    return filled(get_all(r, v.parent, v.name), v);
  }
  static WireResult<Rename> get(WireReader& r, As<Rename>) {
    Rename v;
    return filled(get_all(r, v.path, v.new_name), v);
  }
  static WireResult<Delete> get(WireReader& r, As<Delete>) {
    Delete v;
    return filled(get_all(r, v.path, v.mode), v);
  }
  static WireResult<Copy> get(WireReader& r, As<Copy>) {
    Copy v;
    return filled(get_all(r, v.from, v.to_dir), v);
  }
  static WireResult<Move> get(WireReader& r, As<Move>) {
    Move v;
    return filled(get_all(r, v.from, v.to_dir), v);
  }
  static WireResult<AudioChunk> get(WireReader& r, As<AudioChunk>) {
    AudioChunk v;
    return filled(get_all(r, v.seq, v.codec, v.data), v);
  }
  static WireResult<VideoFrame> get(WireReader& r, As<VideoFrame>) {
    VideoFrame v;
    return filled(get_all(r, v.seq, v.width, v.height, v.jpeg), v);
  }
  static WireResult<Ping> get(WireReader& r, As<Ping>) {
    Ping v;
    return filled(get_all(r, v.seq, v.sent_at_ms), v);
  }
  static WireResult<Pong> get(WireReader& r, As<Pong>) {
    Pong v;
    return filled(get_all(r, v.seq, v.sent_at_ms), v);
  }
  static WireResult<SessionInfo> get(WireReader& r, As<SessionInfo>) {
    SessionInfo v;
    return filled(get_all(r, v.control_allowed), v);
  }
  static WireResult<TileBatch> get(WireReader& r, As<TileBatch>) {
    TileBatch v;
    return filled(get_all(r, v.seq, v.tiles), v);
  }
  static WireResult<FrameEnd> get(WireReader& r, As<FrameEnd>) {
    FrameEnd v;
    return filled(get_all(r, v.seq), v);
  }
  static WireResult<FrameAck> get(WireReader& r, As<FrameAck>) {
    FrameAck v;
    return filled(get_all(r, v.seq), v);
  }
  static WireResult<DirRequest> get(WireReader& r, As<DirRequest>) {
    DirRequest v;
    return filled(get_all(r, v.req, v.path), v);
  }
  static WireResult<DirReply> get(WireReader& r, As<DirReply>) {
    DirReply v;
    return filled(get_all(r, v.req, v.listing, v.error), v);
  }
  static WireResult<FileStart> get(WireReader& r, As<FileStart>) {
    FileStart v;
    return filled(get_all(r, v.id, v.name, v.size, v.dest_dir), v);
  }
  static WireResult<FileChunk> get(WireReader& r, As<FileChunk>) {
    FileChunk v;
    return filled(get_all(r, v.id, v.data), v);
  }
  static WireResult<FileEnd> get(WireReader& r, As<FileEnd>) {
    FileEnd v;
    return filled(get_all(r, v.id, v.sha256), v);
  }
  static WireResult<FileAck> get(WireReader& r, As<FileAck>) {
    FileAck v;
    return filled(get_all(r, v.id, v.received), v);
  }
  static WireResult<FileCancel> get(WireReader& r, As<FileCancel>) {
    FileCancel v;
    return filled(get_all(r, v.id, v.reason), v);
  }
  static WireResult<FileGet> get(WireReader& r, As<FileGet>) {
    FileGet v;
    return filled(get_all(r, v.id, v.path), v);
  }
  static WireResult<FileOpRequest> get(WireReader& r, As<FileOpRequest>) {
    FileOpRequest v;
    return filled(get_all(r, v.id, v.op), v);
  }
  static WireResult<FileOpResult> get(WireReader& r, As<FileOpResult>) {
    FileOpResult v;
    return filled(get_all(r, v.id, v.error), v);
  }
  static WireResult<Chat> get(WireReader& r, As<Chat>) {
    Chat v;
    return filled(get_all(r, v.text, v.sent_at_ms), v);
  }
  static WireResult<MediaState> get(WireReader& r, As<MediaState>) {
    MediaState v;
    return filled(get_all(r, v.mic, v.cam), v);
  }
  static WireResult<CallInvite> get(WireReader& r, As<CallInvite>) {
    CallInvite v;
    return filled(get_all(r, v.audio, v.video), v);
  }
  static WireResult<Recording> get(WireReader& r, As<Recording>) {
    Recording v;
    return filled(get_all(r, v.active, v.mode), v);
  }
  static WireResult<Key> get(WireReader& r, As<Key>) {
    Key v;
    return filled(get_all(r, v.key, v.modifiers), v);
  }
  static WireResult<Text> get(WireReader& r, As<Text>) {
    Text v;
    return filled(get_all(r, v.text), v);
  }

  static WireResult<Bye> get(WireReader&, As<Bye>) { return Bye{}; }
  static WireResult<RequestFull> get(WireReader&, As<RequestFull>) { return RequestFull{}; }
  static WireResult<SecureAttention> get(WireReader&, As<SecureAttention>) {
    return SecureAttention{};
  }

  static WireResult<KeyCode> get(WireReader& r, As<KeyCode>) {
    KeyCode::Kind kind{};
    WIRE_TRY(kind, read_enum<KeyCode::Kind>(r, static_cast<uint32_t>(KeyCode::Kind::Char)));
    KeyCode key = KeyCode::named(kind);
    if (kind == KeyCode::Kind::F) WIRE_TRY(key.function_number, r.read_byte());
    if (kind == KeyCode::Kind::Char) WIRE_TRY(key.character, r.read_char());
    return key;
  }

  // A variant: its tag (checked against the number of alternatives), then that alternative.
  template <typename Variant, size_t I>
  static WireResult<Variant> get_alternative(WireReader& r) {
    using T = std::variant_alternative_t<I, Variant>;
    auto value = get(r, As<T>{});
    if (!value.ok()) return value.error();
    return Variant(std::in_place_index<I>, std::move(value).value());
  }

  template <typename Variant, size_t... I>
  static WireResult<Variant> get_variant(WireReader& r, std::index_sequence<I...>) {
    using Reader = WireResult<Variant> (*)(WireReader&);
    static constexpr Reader readers[] = {&get_alternative<Variant, I>...};
    uint32_t tag = 0;
    WIRE_TRY(tag, r.read_tag(sizeof...(I) - 1));
    return readers[tag](r);
  }

  template <typename... Ts>
  static WireResult<std::variant<Ts...>> get(WireReader& r, As<std::variant<Ts...>>) {
    return get_variant<std::variant<Ts...>>(r, std::index_sequence_for<Ts...>{});
  }
};

}  // namespace

const char* message_name(const Message& message) {
  static const char* const names[] = {
      "Ping",     "Pong",          "Bye",          "SessionInfo", "ScreenInfo", "TileBatch",
      "FrameEnd", "FrameAck",      "RequestFull",  "Input",       "Notice",     "DirRequest",
      "DirReply", "FileStart",     "FileChunk",    "FileEnd",     "FileAck",    "FileCancel",
      "FileGet",  "FileOpRequest", "FileOpResult", "Chat",        "MediaState", "CallInvite",
      "Audio",    "Video",         "Recording"};
  static_assert(std::size(names) == std::variant_size_v<Message>);
  return names[message.index()];
}

Ping probe_ping() { return Ping{PING_PROBE_SEQ, PROBE_REQUEST_BIT | LOCAL_FEATURES}; }
Pong probe_answer() { return Pong{PING_PROBE_SEQ, PROBE_ANSWER_BIT | LOCAL_FEATURES}; }

bool is_probe_ping(const Ping& ping) {
  return ping.seq == PING_PROBE_SEQ && (ping.sent_at_ms & PROBE_REQUEST_BIT) != 0;
}

Pong answer_ping(const Ping& ping) {
  if (is_probe_ping(ping)) return probe_answer();
  return Pong{ping.seq, ping.sent_at_ms};
}

std::optional<uint64_t> probe_answer_features(const Pong& pong) {
  if (pong.seq != PING_PROBE_SEQ) return std::nullopt;
  if ((pong.sent_at_ms & PROBE_ANSWER_BIT) == 0) return 0;
  return pong.sent_at_ms & FEATURE_MASK;
}

void append_message(Bytes& out, const Message& message) { Put::put(out, message); }

// Room for the bulk of a message up front, so a large batch is not copied as the vector grows.
size_t message_size_hint(const Message& message) {
  constexpr size_t kFieldsRoom = 32;
  if (const auto* batch = std::get_if<TileBatch>(&message)) {
    size_t size = kFieldsRoom;
    for (const auto& tile : batch->tiles) size += tile.data.size() + kFieldsRoom;
    return size;
  }
  if (const auto* chunk = std::get_if<FileChunk>(&message)) return chunk->data.size() + kFieldsRoom;
  if (const auto* audio = std::get_if<AudioChunk>(&message))
    return audio->data.size() + kFieldsRoom;
  if (const auto* video = std::get_if<VideoFrame>(&message))
    return video->jpeg.size() + kFieldsRoom;
  return kFieldsRoom;
}

Bytes encode_message(const Message& message) {
  Bytes out;
  out.reserve(message_size_hint(message));
  append_message(out, message);
  return out;
}

WireResult<Message> read_message(WireReader& reader) { return Get::get(reader, As<Message>{}); }
WireResult<InputEvent> read_input_event(WireReader& reader) {
  return Get::get(reader, As<InputEvent>{});
}
WireResult<EncodedTile> read_encoded_tile(WireReader& reader) {
  return Get::get(reader, As<EncodedTile>{});
}
WireResult<ScreenInfo> read_screen_info(WireReader& reader) {
  return Get::get(reader, As<ScreenInfo>{});
}
WireResult<AudioChunk> read_audio_chunk(WireReader& reader) {
  return Get::get(reader, As<AudioChunk>{});
}
WireResult<VideoFrame> read_video_frame(WireReader& reader) {
  return Get::get(reader, As<VideoFrame>{});
}
void write_input_event(Bytes& out, const InputEvent& event) { Put::put(out, event); }
void write_encoded_tile(Bytes& out, const EncodedTile& tile) { Put::put(out, tile); }
void write_screen_info(Bytes& out, const ScreenInfo& info) { Put::put(out, info); }
void write_audio_chunk(Bytes& out, const AudioChunk& chunk) { Put::put(out, chunk); }
void write_video_frame(Bytes& out, const VideoFrame& frame) { Put::put(out, frame); }

WireResult<DecodedMessage> decode_message_and_rest(ByteView bytes) {
  WireReader reader(bytes);
  auto message = read_message(reader);
  if (!message.ok()) return message.error();
  return DecodedMessage{std::move(message).value(), reader.rest()};
}

Result<Message> decode_message(ByteView bytes) {
  return decode_exact<Message>(bytes, [](WireReader& r) { return read_message(r); });
}

Result<bool> decode_transport_choice(ByteView bytes) {
  return decode_exact<bool>(bytes, [](WireReader& r) -> WireResult<bool> {
    auto tag = r.read_tag(0);
    if (!tag.ok()) return tag.error();
    return r.read_bool();
  });
}

Bytes encode_transport_choice(bool direct) {
  Bytes out;
  write_tag(out, 0);
  write_bool(out, direct);
  return out;
}

}  // namespace vantoria_core::wire
