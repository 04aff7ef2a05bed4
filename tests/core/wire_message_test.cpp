#include <gtest/gtest.h>

#include "core/wire/message.h"
#include "wire_hex.h"

namespace {

using namespace vantoria_core;
using namespace vantoria_core::wire;
using vantoria_test::hex;
using vantoria_test::to_hex;

struct Golden {
  const char* name;
  Message message;
  const char* bytes;
};

std::vector<Golden> golden_messages() {
  return {
      {"Bye", Bye{}, "02"},
      {"SessionInfo", SessionInfo{true}, "03 01"},
      {"FrameAck", FrameAck{300}, "07 AC 02"},
      {"ScreenInfo", ScreenInfo{1920, 1080, 64}, "04 80 0F B8 08 40"},
      {"probe Ping", probe_ping(), "00 B4 E7 A6 ED FA FF FF FF FF 01 87 80 80 80 80 80 80 80 40"},
      {"probe answer", probe_answer(),
       "01 B4 E7 A6 ED FA FF FF FF FF 01 87 80 80 80 80 80 80 80 80 01"},
      {"MouseMove", InputEvent{MouseMove{100, 200}}, "09 00 64 C8 01"},
      {"MouseButton", InputEvent{MouseButton{PointerButton::Right, true}}, "09 01 01 01"},
      {"MouseWheel", InputEvent{MouseWheel{0, -120}}, "09 02 00 EF 01"},
      {"Key F5", InputEvent{Key{KeyCode::f(5), Modifiers{true, false, false, false}}},
       "09 03 0F 05 01 00 00 00"},
      {"Key Char", InputEvent{Key{KeyCode::ch(U'é'), Modifiers{}}},
       "09 03 10 02 C3 A9 00 00 00 00"},
      {"Notice", NoticeKind::InputBlocked, "0A 00"},
      {"DirRequest", DirRequest{7, std::nullopt}, "0B 07 00"},
      {"FileAck", FileAck{3, 65536}, "10 03 80 80 04"},
      {"FileOpRequest", FileOpRequest{9, Delete{"C:\\a", DeleteMode::Permanent}},
       "13 09 02 04 43 3A 5C 61 01"},
      {"Video", VideoFrame{1, 320, 240, hex("FF D8 FF")}, "19 01 C0 02 F0 01 03 FF D8 FF"},
      {"Recording", Recording{true, RecordingMode::CallOnly}, "1A 01 01"},
      {"TileBatch",
       TileBatch{5, {EncodedTile{Rect{0, 64, 64, 64}, TileEncoding::Zstd, hex("AA BB")}}},
       "05 05 01 00 40 40 40 01 02 AA BB"},
      {"Text", InputEvent{Text{"oi"}}, "09 04 02 6F 69"},
      {"SecureAttention", InputEvent{SecureAttention{}}, "09 05"},
      {"Key Escape",
       InputEvent{Key{KeyCode::named(KeyCode::Kind::Escape), Modifiers{false, true, true, true}}},
       "09 03 04 00 01 01 01"},
      {"RequestFull", RequestFull{}, "08"},
      {"Chat", Chat{"olá", 5}, "15 04 6F 6C C3 A1 05"},
  };
}

TEST(WireMessage, GoldenEncodingsAndBack) {
  for (const auto& g : golden_messages()) {
    const Bytes encoded = encode_message(g.message);
    EXPECT_EQ(to_hex(encoded), g.bytes) << g.name;
    auto decoded = decode_message(hex(g.bytes));
    ASSERT_TRUE(decoded.ok()) << g.name;
    EXPECT_TRUE(*decoded == g.message) << g.name;
  }
}

// Every variant, with non-default fields, survives encode then decode unchanged.
TEST(WireMessage, EveryVariantRoundTrips) {
  DirListing listing{"/home/ana",
                     "/home",
                     {FileEntry{"a.txt", false, 12, 1700000000000}, FileEntry{"docs", true, 0, 1}}};
  FileEnd end{4, {}};
  for (size_t i = 0; i < end.sha256.size(); ++i) end.sha256[i] = static_cast<uint8_t>(i * 7);
  const std::vector<Message> all = {
      Ping{1, 2},
      Pong{3, 4},
      Bye{},
      SessionInfo{false},
      ScreenInfo{3840, 2160, 64},
      TileBatch{9,
                {EncodedTile{{0, 0, 64, 64}, TileEncoding::Raw, Bytes(64 * 64 * 4, 0x7F)},
                 EncodedTile{{64, 0, 32, 16}, TileEncoding::Jpeg, hex("FF D8 FF D9")}}},
      FrameEnd{9},
      FrameAck{9},
      RequestFull{},
      InputEvent{MouseWheel{-2147483647 - 1, 2147483647}},
      NoticeKind::InputBlocked,
      DirRequest{2, "/tmp"},
      DirReply{2, listing, std::nullopt},
      DirReply{3, std::nullopt, "acesso negado"},
      FileStart{4, "relatório.pdf", 1ull << 40, "/home/ana/Downloads"},
      FileChunk{4, Bytes{1, 2, 3}},
      end,
      FileAck{4, 123456789},
      FileCancel{4, "cancelado"},
      FileGet{5, "/etc/hostname"},
      FileOpRequest{6, MkDir{"/tmp", "nova"}},
      FileOpRequest{7, Rename{"/tmp/a", "b"}},
      FileOpRequest{8, Copy{"/tmp/a", "/srv"}},
      FileOpRequest{9, Move{"/tmp/a", "/srv"}},
      FileOpResult{6, std::nullopt},
      FileOpResult{7, "falhou"},
      Chat{"linha\ncom \"aspas\"", 1700000000123},
      MediaState{true, false},
      CallInvite{true, true},
      AudioChunk{77, AudioCodec::ImaAdpcm16k, Bytes(256, 0x11)},
      VideoFrame{8, 65535, 1, hex("FF D8")},
      Recording{false, RecordingMode::Full},
  };
  std::vector<bool> seen(std::variant_size_v<Message>);
  for (const auto& message : all) {
    seen[message.index()] = true;
    const Bytes encoded = encode_message(message);
    EXPECT_EQ(encoded[0], message.index()) << message_name(message);
    auto back = decode_message(encoded);
    ASSERT_TRUE(back.ok()) << message_name(message);
    EXPECT_TRUE(*back == message) << message_name(message);
  }
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "tag " << i;
}

struct Failure {
  const char* bytes;
  WireError error;
};

TEST(WireMessage, RefusesMalformedInputWithTheRightKind) {
  const Failure cases[] = {
      {"", WireError::UnexpectedEnd},
      {"1B", WireError::UnknownTag},
      {"9B 00", WireError::UnknownTag},          // tag 27, non-minimal
      {"80 00", WireError::UnexpectedEnd},       // tag 0, then a Ping's varints are missing
      {"FF FF FF FF 1F", WireError::BadVarint},  // tag is not a u32
      {"03 02", WireError::BadBool},             // SessionInfo
      {"0B 07 02", WireError::BadOption},        // DirRequest
      {"09 03 11", WireError::UnknownTag},       // KeyCode 17
      {"09 06", WireError::UnknownTag},          // InputEvent 6
      {"09 01 03 01", WireError::UnknownTag},    // PointerButton 3
      {"09 03 10 00 00 00 00 00", WireError::BadChar},
      {"09 03 10 05 61 62 63 64 65 00 00 00 00", WireError::BadChar},
      {"09 03 00 01 01 01 02", WireError::BadBool},    // Modifiers.win
      {"0A 01", WireError::UnknownTag},                // NoticeKind
      {"18 01 01 00", WireError::UnknownTag},          // AudioCodec
      {"19 01 FF FF 04 01 00", WireError::BadVarint},  // Video width
      {"0F 01 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B "
       "1C 1D 1E",
       WireError::UnexpectedEnd},                                // FileEnd with 31 digest bytes
      {"05 01 01 00 00 40 40 03 00", WireError::UnknownTag},     // TileEncoding 3
      {"05 01 02 00 00 40 40 00 00", WireError::UnexpectedEnd},  // second tile missing
      {"13 01 05", WireError::UnknownTag},                       // FileOp 5
      {"13 01 02 00 02", WireError::UnknownTag},                 // DeleteMode 2
      {"1A 01 02", WireError::UnknownTag},                       // RecordingMode 2
      {"15 02 C3 28 00", WireError::BadUtf8},                    // Chat text
      {"0C 01 01 00 00 05",
       WireError::UnexpectedEnd},  // DirReply listing with 5 entries, none there
      {"0E 01 FF FF FF FF FF FF FF FF FF 01", WireError::UnexpectedEnd},  // FileChunk, huge count
  };
  for (const auto& c : cases) {
    const Bytes input = hex(c.bytes);
    auto got = decode_message_and_rest(input);
    ASSERT_FALSE(got.ok()) << c.bytes;
    EXPECT_EQ(got.error(), c.error) << c.bytes << ": " << wire_error_name(got.error());
    auto whole = decode_message(input);
    ASSERT_FALSE(whole.ok());
    EXPECT_TRUE(whole.error().is(CoreError::Kind::Malformed));
  }
}

TEST(WireMessage, ValuesAreTakenAsTheyCome) {
  for (const char* bytes : {"09 03 0F 00 00 00 00 00", "09 03 0F C8 00 00 00 00"}) {
    auto got = decode_message(hex(bytes));
    ASSERT_TRUE(got.ok()) << bytes;
    const auto& key = std::get<Key>(std::get<InputEvent>(*got));
    EXPECT_EQ(key.key.kind, KeyCode::Kind::F);
    EXPECT_EQ(key.key.function_number, hex(bytes)[3]);
  }
  auto abc = decode_message(hex("09 03 10 03 61 62 63 00 00 00 00"));
  ASSERT_TRUE(abc.ok());
  EXPECT_EQ(std::get<Key>(std::get<InputEvent>(*abc)).key, KeyCode::ch(U'a'));

  auto video = decode_message(hex("19 01 FF FF 03 01 00"));
  ASSERT_TRUE(video.ok());
  EXPECT_EQ(std::get<VideoFrame>(*video).width, 65535);
}

TEST(WireMessage, LeftoverBytesAreTheCallersToRefuse) {
  const Bytes input = hex("02 07");
  auto with_rest = decode_message_and_rest(input);
  ASSERT_TRUE(with_rest.ok());
  EXPECT_TRUE(std::holds_alternative<Bye>(with_rest->message));
  EXPECT_EQ(to_hex(with_rest->rest), "07");

  auto whole = decode_message(input);
  ASSERT_FALSE(whole.ok());
  EXPECT_TRUE(whole.error().is(CoreError::Kind::Malformed));
  EXPECT_EQ(core_error_display(whole.error()), "mensagem inválida ou corrompida");
}

TEST(WireTransportChoice, DecodesOnlyTheExactFrame) {
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"00 01", true},
      {"00 00", false},
      {"80 00 01", true},
      {"00", std::nullopt},
      {"00 02", std::nullopt},
      {"01 01", std::nullopt},
      {"00 01 00", std::nullopt},
      {"", std::nullopt},
      {"FF FF FF FF FF 01", std::nullopt},
  };
  for (const auto& [bytes, expected] : cases) {
    auto got = decode_transport_choice(hex(bytes));
    if (expected) {
      ASSERT_TRUE(got.ok()) << bytes;
      EXPECT_EQ(*got, *expected) << bytes;
    } else {
      ASSERT_FALSE(got.ok()) << bytes;
      EXPECT_TRUE(got.error().is(CoreError::Kind::Malformed)) << bytes;
    }
  }
  EXPECT_EQ(to_hex(encode_transport_choice(true)), "00 01");
  EXPECT_EQ(to_hex(encode_transport_choice(false)), "00 00");
}

TEST(WireProbe, ConstantsAndAnswers) {
  EXPECT_EQ(probe_ping().sent_at_ms, 0x4000000000000007ull);
  EXPECT_EQ(probe_answer().sent_at_ms, 0x8000000000000007ull);
  EXPECT_TRUE(is_probe_ping(probe_ping()));
  EXPECT_EQ(answer_ping(probe_ping()), probe_answer());

  // The probe seq without the request bit is an ordinary Ping: echoed.
  const Ping plain{PING_PROBE_SEQ, 0x0000018C00000007ull};
  EXPECT_FALSE(is_probe_ping(plain));
  EXPECT_EQ(answer_ping(plain), (Pong{plain.seq, plain.sent_at_ms}));
  EXPECT_EQ(answer_ping(Ping{5, 6}), (Pong{5, 6}));

  EXPECT_EQ(probe_answer_features(probe_answer()), 7u);
  EXPECT_EQ(probe_answer_features(Pong{PING_PROBE_SEQ, PROBE_ANSWER_BIT | FEATURE_CALL}),
            FEATURE_CALL);
  // A peer that only echoes the probe has no features.
  EXPECT_EQ(probe_answer_features(Pong{PING_PROBE_SEQ, PROBE_REQUEST_BIT | 7}), 0u);
  EXPECT_EQ(probe_answer_features(Pong{5, PROBE_ANSWER_BIT | 7}), std::nullopt);
}

}  // namespace
