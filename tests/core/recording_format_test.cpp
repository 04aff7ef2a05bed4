#include "core/recording/format.h"

#include <string>

#include <gtest/gtest.h>

#include "core/wire_hex.h"

namespace vantoria_core::recording {
namespace {

using vantoria_test::hex;
using wire::EncodedTile;
using wire::ScreenInfo;

Bytes payload_of(const Bytes& record) { return Bytes(record.begin() + 13, record.end()); }

TEST(RecordingFormat, MagicIsTzrecVersionOneCrLf) {
  EXPECT_EQ(Bytes(kRecordingMagic.begin(), kRecordingMagic.end()), hex("545a5245 4301 0d0a"));
}

TEST(RecordingFormat, EncodesAndDecodesEveryKind) {
  struct Case {
    const char* name;
    RecEvent event;
    RecKind kind;
    const char* payload;
  };
  const Case cases[] = {
      {"header", RecHeader{1000, wire::RecordingMode::CallOnly, "123 456 789", "0.1.0"},
       RecKind::Header, "00 e807 01 0b 3132332034353620373839 05 302e312e30"},
      {"screen", RecScreen{{1920, 1080, 64}}, RecKind::Screen, "01 800f b808 40"},
      {"tiles",
       RecTiles{{EncodedTile{{64, 0, 2, 1}, wire::TileEncoding::Raw, {1, 2, 3, 4, 5, 6, 7, 8}},
                 EncodedTile{{0, 128, 64, 64}, wire::TileEncoding::Jpeg, {9}}}},
       RecKind::Tiles, "02 02 40 00 02 01 00 08 0102030405060708 00 8001 40 40 02 01 09"},
      {"frame end", RecFrameEnd{}, RecKind::FrameEnd, "03"},
      {"key frame", RecKeyFrame{300, {640, 400, 64}}, RecKind::KeyFrame, "04 ac02 8005 9003 40"},
      {"chat", RecChat{kSenderClient, "olá"}, RecKind::Chat, "05 01 04 6f6cc3a1"},
      {"technician audio", RecAudio{RecSide::Technician, {7, wire::AudioCodec::ImaAdpcm16k, {0xAA}}},
       RecKind::TechnicianAudio, "06 00 07 00 01 aa"},
      {"client audio", RecAudio{RecSide::Client, {8, wire::AudioCodec::ImaAdpcm16k, {}}},
       RecKind::ClientAudio, "06 01 08 00 00"},
      {"technician camera", RecCamera{RecSide::Technician, {1, 320, 240, {0xFF, 0xD8}}},
       RecKind::TechnicianCamera, "07 00 01 c002 f001 02 ffd8"},
      {"client camera", RecCamera{RecSide::Client, {2, 2, 3, {}}}, RecKind::ClientCamera,
       "07 01 02 02 03 00"},
      {"notice", RecNotice{"gravação encerrada"}, RecKind::Notice,
       "08 14 6772617661c3a7c3a36f20656e63657272616461"},
      {"end", RecEnd{}, RecKind::End, "09"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(record_kind(c.event), c.kind) << c.name;
    auto record = encode_record(0x0102030405060708ull, c.event);
    ASSERT_TRUE(record.ok()) << c.name;
    const Bytes payload = hex(c.payload);
    EXPECT_EQ(payload_of(*record), payload) << c.name;
    EXPECT_EQ(encode_rec_payload(c.event), payload) << c.name;
    const RecordHeader header = parse_record_header(std::span<const uint8_t, 13>(record->data(), 13));
    EXPECT_EQ(header.length, payload.size()) << c.name;
    EXPECT_EQ(header.kind, static_cast<uint8_t>(c.kind)) << c.name;
    EXPECT_EQ(header.timestamp_ms, 0x0102030405060708ull) << c.name;
    auto decoded = decode_rec_payload(payload);
    ASSERT_TRUE(decoded.ok()) << c.name;
    EXPECT_EQ(*decoded, c.event) << c.name;
  }
}

TEST(RecordingFormat, HeaderIsPackedLittleEndian) {
  auto record = encode_record(0x1122, RecFrameEnd{});
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(*record, hex("01000000 03 2211000000000000 03"));
  EXPECT_EQ(record->size(), 14u);
  EXPECT_EQ(encode_record(5, RecEnd{})->size(), 14u);
}

TEST(RecordingFormat, AcceptsTheLargestPayloadAndRefusesOneByteMore) {
  // Tag, a four-byte varint length, then the text: 1 + 4 + 4,194,299 bytes.
  RecNotice largest{std::string(4'194'299, 'a')};
  auto record = encode_record(0, largest);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->size(), 13u + kMaxRecordPayload);
  auto back = decode_rec_payload(payload_of(*record));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, RecEvent(largest));

  largest.text.push_back('a');
  auto refused = encode_record(0, largest);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), CoreError::frame_too_large(kMaxRecordPayload + 1));
}

TEST(RecordingFormat, DecodingRefusesMalformedPayloads) {
  struct Case {
    const char* name;
    const char* payload;
    bool ok;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"tag 10", "0a", false},
      {"tag as a long varint", "8300", true},  // RecFrameEnd
      {"bytes left over", "03 00", false},
      {"chat sender 3", "05 03 00", false},
      {"chat sender as a two-byte varint", "05 8100 00", true},
      {"audio codec 1", "06 00 01 01 00", false},
      {"audio side 2", "06 02 01 00 00", false},
      {"camera width with a third byte of 4", "07 00 01 808004 01 00", false},
      {"camera width with a third byte of 3", "07 00 01 ffff03 01 00", true},
      {"ten-byte u64 ending in 1", "00 ffffffffffffffffff01 00 00 00", true},
      {"ten-byte u64 ending in 2", "00 ffffffffffffffffff02 00 00 00", false},
      {"mode 2", "00 00 02 00 00", false},
      {"text of invalid UTF-8", "08 02 c328", false},
      {"text cut short", "08 05 6162", false},
      {"tile encoding 3", "02 01 00 00 01 01 03 00", false},
      {"tile count far beyond the payload", "02 ffffffff0f 00", false},
      {"bytes length far beyond the payload", "06 00 01 00 ffffffff0f", false},
      {"key frame without its screen", "04 10", false},
  };
  for (const Case& c : cases) {
    auto decoded = decode_rec_payload(hex(c.payload));
    EXPECT_EQ(decoded.ok(), c.ok) << c.name;
    if (!decoded.ok()) {
      EXPECT_TRUE(decoded.error().is(CoreError::Kind::Malformed)) << c.name;
    }
  }
  auto two_byte_sender = decode_rec_payload(hex("05 8100 00"));
  EXPECT_EQ(std::get<RecChat>(*two_byte_sender).sender, kSenderClient);
}

}  // namespace
}  // namespace vantoria_core::recording
