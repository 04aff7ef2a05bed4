#include "core/recording/format.h"

#include "core/recording/file_io.h"
#include "core/wire/reader.h"
#include "core/wire/writer.h"

namespace vantoria_core::recording {
namespace {

using wire::WireReader;
using wire::WireResult;

constexpr uint32_t kLastTag = 9;

uint8_t side_offset(RecSide side) { return side == RecSide::Client ? 4 : 0; }

size_t payload_size_hint(const RecEvent& event) {
  constexpr size_t kFieldsRoom = 32;
  if (const auto* batch = std::get_if<RecTiles>(&event)) {
    size_t size = kFieldsRoom;
    for (const auto& tile : batch->tiles) size += tile.data.size() + kFieldsRoom;
    return size;
  }
  if (const auto* audio = std::get_if<RecAudio>(&event)) return audio->chunk.data.size() + kFieldsRoom;
  if (const auto* camera = std::get_if<RecCamera>(&event)) return camera->frame.jpeg.size() + kFieldsRoom;
  return kFieldsRoom;
}

void write_fields(Bytes& out, const RecHeader& v) {
  wire::write_varint(out, v.started_at_ms);
  wire::write_tag(out, static_cast<uint32_t>(v.mode));
  wire::write_string(out, v.peer);
  wire::write_string(out, v.version);
}
void write_fields(Bytes& out, const RecScreen& v) { wire::write_screen_info(out, v.info); }
void write_fields(Bytes& out, const RecTiles& v) {
  wire::write_varint(out, v.tiles.size());
  for (const auto& tile : v.tiles) wire::write_encoded_tile(out, tile);
}
void write_fields(Bytes&, const RecFrameEnd&) {}
void write_fields(Bytes& out, const RecKeyFrame& v) {
  wire::write_varint(out, v.offset);
  wire::write_screen_info(out, v.screen);
}
void write_fields(Bytes& out, const RecChat& v) {
  wire::write_tag(out, v.sender);
  wire::write_string(out, v.text);
}
void write_fields(Bytes& out, const RecAudio& v) {
  wire::write_tag(out, static_cast<uint32_t>(v.side));
  wire::write_audio_chunk(out, v.chunk);
}
void write_fields(Bytes& out, const RecCamera& v) {
  wire::write_tag(out, static_cast<uint32_t>(v.side));
  wire::write_video_frame(out, v.frame);
}
void write_fields(Bytes& out, const RecNotice& v) { wire::write_string(out, v.text); }
void write_fields(Bytes&, const RecEnd&) {}

void append_payload(Bytes& out, const RecEvent& event) {
  wire::write_tag(out, static_cast<uint32_t>(event.index()));
  std::visit([&](const auto& v) { write_fields(out, v); }, event);
}

void put_le(Bytes& out, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t get_le(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

WireResult<RecSide> read_side(WireReader& r) {
  uint32_t side = 0;
  WIRE_TRY(side, r.read_tag(1));
  return static_cast<RecSide>(side);
}

WireResult<RecEvent> read_event(WireReader& r) {
  uint32_t tag = 0;
  WIRE_TRY(tag, r.read_tag(kLastTag));
  switch (tag) {
    case 0: {
      RecHeader v;
      uint32_t mode = 0;
      WIRE_TRY(v.started_at_ms, r.read_varint());
      WIRE_TRY(mode, r.read_tag(1));
      v.mode = static_cast<wire::RecordingMode>(mode);
      WIRE_TRY(v.peer, r.read_string());
      WIRE_TRY(v.version, r.read_string());
      return RecEvent(std::move(v));
    }
    case 1: {
      RecScreen v;
      WIRE_TRY(v.info, wire::read_screen_info(r));
      return RecEvent(v);
    }
    case 2: {
      RecTiles v;
      WIRE_TRY(v.tiles, r.read_list<wire::EncodedTile>(
                            [](WireReader& inner) { return wire::read_encoded_tile(inner); }));
      return RecEvent(std::move(v));
    }
    case 3: return RecEvent(RecFrameEnd{});
    case 4: {
      RecKeyFrame v;
      WIRE_TRY(v.offset, r.read_varint());
      WIRE_TRY(v.screen, wire::read_screen_info(r));
      return RecEvent(v);
    }
    case 5: {
      RecChat v;
      uint32_t sender = 0;
      WIRE_TRY(sender, r.read_tag(kSenderSystem));
      v.sender = static_cast<uint8_t>(sender);
      WIRE_TRY(v.text, r.read_string());
      return RecEvent(std::move(v));
    }
    case 6: {
      RecAudio v;
      WIRE_TRY(v.side, read_side(r));
      WIRE_TRY(v.chunk, wire::read_audio_chunk(r));
      return RecEvent(std::move(v));
    }
    case 7: {
      RecCamera v;
      WIRE_TRY(v.side, read_side(r));
      WIRE_TRY(v.frame, wire::read_video_frame(r));
      return RecEvent(std::move(v));
    }
    case 8: {
      RecNotice v;
      WIRE_TRY(v.text, r.read_string());
      return RecEvent(std::move(v));
    }
    default: return RecEvent(RecEnd{});
  }
}

}  // namespace

RecKind record_kind(const RecEvent& event) {
  uint8_t kind = static_cast<uint8_t>(event.index());
  if (const auto* audio = std::get_if<RecAudio>(&event)) kind += side_offset(audio->side);
  if (const auto* camera = std::get_if<RecCamera>(&event)) kind += side_offset(camera->side);
  return static_cast<RecKind>(kind);
}

RecordHeader parse_record_header(std::span<const uint8_t, kRecordHeaderBytes> bytes) {
  RecordHeader header;
  header.length = static_cast<uint32_t>(get_le(bytes.subspan(0, 4)));
  header.kind = bytes[4];
  header.timestamp_ms = get_le(bytes.subspan(5, 8));
  return header;
}

Bytes encode_rec_payload(const RecEvent& event) {
  Bytes out;
  out.reserve(payload_size_hint(event));
  append_payload(out, event);
  return out;
}

Result<Bytes> encode_record(uint64_t timestamp_ms, const RecEvent& event) {
  // The header goes in front of the payload in the same buffer, so the record is never copied.
  Bytes out;
  out.reserve(kRecordHeaderBytes + payload_size_hint(event));
  out.resize(kRecordHeaderBytes);
  append_payload(out, event);
  const uint64_t length = out.size() - kRecordHeaderBytes;
  if (length > kMaxRecordPayload) return CoreError::frame_too_large(length);
  put_le(out, 0, length, 4);
  out[4] = static_cast<uint8_t>(record_kind(event));
  put_le(out, 5, timestamp_ms, 8);
  return out;
}

Result<uint64_t> write_record(BufferedFile& out, uint64_t timestamp_ms, const RecEvent& event) {
  auto record = encode_record(timestamp_ms, event);
  if (!record.ok()) return std::move(record).error();
  if (Status written = out.write(*record); !written.ok()) return written.error();
  return static_cast<uint64_t>(record->size());
}

Result<RecEvent> decode_rec_payload(ByteView payload) {
  return wire::decode_exact<RecEvent>(payload, read_event);
}

}  // namespace vantoria_core::recording
