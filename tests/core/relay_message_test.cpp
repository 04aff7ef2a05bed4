#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/wire/frame.h"
#include "core/wire/relay_message.h"

namespace vantoria_core::wire {
namespace {

Bytes hex(std::string_view text) {
  Bytes out;
  std::string digits;
  for (char c : text) if (c != ' ') digits.push_back(c);
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::array<uint8_t, 32> filled32(uint8_t first) {
  std::array<uint8_t, 32> a{};
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(first + i);
  return a;
}

std::array<uint8_t, 16> filled16(uint8_t first) {
  std::array<uint8_t, 16> a{};
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(first + i);
  return a;
}

Bytes framed(const Bytes& payload) { return *encode_frame(payload); }

// Payload without its 4 header bytes, after checking the header carries its length.
Bytes unframe(const Bytes& frame) {
  EXPECT_GE(frame.size(), 4u);
  Result<uint32_t> n = decode_frame_length(std::span<const uint8_t, 4>(frame.data(), 4));
  EXPECT_TRUE(n.ok());
  EXPECT_EQ(*n, frame.size() - 4);
  return Bytes(frame.begin() + 4, frame.end());
}

TEST(RelayMessageTest, GoldenRequestFrames) {
  RelayRequest hello{RelayRequest::Hello{1, filled32(0xA0)}};
  Bytes expected_hello = hex("00000022 00 01");
  const auto nonce = filled32(0xA0);
  expected_hello.insert(expected_hello.end(), nonce.begin(), nonce.end());

  struct Case {
    const char* name;
    RelayRequest request;
    Bytes frame;
  } cases[] = {
      {"connect", {RelayRequest::Connect{{123456789}}}, hex("00000005 02 959AEF3A")},
      {"hello", hello, expected_hello},
      {"unpair", {RelayRequest::Unpair{}}, hex("00000001 05")},
      {"relay", {RelayRequest::Relay{hex("0001")}}, hex("00000004 04 02 0001")},
      {"candidates",
       {RelayRequest::Candidates{{SocketAddr::v4({10, 0, 0, 1}, 7000)}}},
       hex("00000009 03 01 00 0A000001 D836")},
      {"decline", {RelayRequest::Candidates{}}, hex("00000002 03 00")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(framed(encode_relay_request(c.request)), c.frame);
    Result<RelayRequest> back = decode_relay_request(unframe(c.frame));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c.request);
  }
}

TEST(RelayMessageTest, GoldenMessageFrames) {
  struct Case {
    const char* name;
    Bytes frame;
    std::optional<RelayMessage> message;  // none: Malformed
  } cases[] = {
      {"error rate limited", hex("00000002 06 04"), RelayMessage{RelayMessage::Error{RelayErrorCode::RateLimited}}},
      {"error code 7", hex("00000002 06 07"), std::nullopt},
      {"peer gone", hex("00000001 04"), RelayMessage{RelayMessage::PeerGone{}}},
      {"peer gone leftover", hex("00000002 04 00"), std::nullopt},
      {"tag 7", hex("00000001 07"), std::nullopt},
      {"empty payload", hex("00000000"), std::nullopt},
      {"registered 5", hex("00000002 01 05"), RelayMessage{RelayMessage::Registered{{5}}}},
      {"no ticket", hex("00000002 02 00"), RelayMessage{RelayMessage::PeerConnected{}}},
      {"bad ticket marker", hex("00000002 02 02"), std::nullopt},
      {"ticket cut short", hex("00000003 02 01 00"), std::nullopt},
      {"peer candidates bad addr tag", hex("00000004 03 00 01 02"), std::nullopt},
      {"peer candidates", hex("0000000A 03 01 00 0A000001 D836 00"),
       RelayMessage{RelayMessage::PeerCandidates{SocketAddr::v4({10, 0, 0, 1}, 7000), {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<RelayMessage> decoded = decode_relay_message(unframe(c.frame));
    if (!c.message) {
      ASSERT_FALSE(decoded.ok());
      EXPECT_TRUE(decoded.error().is(CoreError::Kind::Malformed));
      continue;
    }
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, *c.message);
    EXPECT_EQ(framed(encode_relay_message(*c.message)), c.frame);
  }
}

TEST(RelayMessageTest, TicketFieldsInWireOrder) {
  Bytes payload = hex("02 01");
  const auto token = filled16(0x10);
  const auto nonce = filled16(0x40);
  payload.insert(payload.end(), token.begin(), token.end());
  payload.insert(payload.end(), nonce.begin(), nonce.end());
  const Bytes port = hex("D836");
  payload.insert(payload.end(), port.begin(), port.end());

  Result<RelayMessage> decoded = decode_relay_message(payload);
  ASSERT_TRUE(decoded.ok());
  const auto* connected = decoded->get_if<RelayMessage::PeerConnected>();
  ASSERT_NE(connected, nullptr);
  ASSERT_TRUE(connected->p2p.has_value());
  EXPECT_EQ(connected->p2p->token, token);
  EXPECT_EQ(connected->p2p->nonce, nonce);
  EXPECT_EQ(connected->p2p->udp_port, 7000);
  EXPECT_EQ(encode_relay_message(*decoded), payload);
}

TEST(RelayMessageTest, ErrorCodeTextsAndNames) {
  const std::pair<RelayErrorCode, const char*> texts[] = {
      {RelayErrorCode::TargetOffline, "o dispositivo de destino não está online"},
      {RelayErrorCode::TargetBusy, "o dispositivo de destino já está em outra sessão"},
      {RelayErrorCode::AlreadyRegistered, "este ID já está registrado em outra conexão"},
      {RelayErrorCode::IdentityMismatch, "a prova de posse do ID não confere"},
      {RelayErrorCode::RateLimited, "limite de tentativas atingido; aguarde um pouco"},
      {RelayErrorCode::Protocol, "violação de protocolo"},
      {RelayErrorCode::Replaced, "outra instância deste dispositivo assumiu o ID"},
  };
  for (size_t i = 0; i < std::size(texts); ++i) {
    const auto [code, text] = texts[i];
    EXPECT_EQ(static_cast<size_t>(code), i);
    EXPECT_EQ(relay_error_text(code), text);
    EXPECT_EQ(relay_error_code_from_name(relay_error_code_name(code)), code);
    EXPECT_EQ(relay_error_code_from_name(std::to_string(i)), code);
    // Every code crosses the wire as 06 and its index.
    EXPECT_EQ(encode_relay_message({RelayMessage::Error{code}}), (Bytes{6, static_cast<uint8_t>(i)}));
  }
  EXPECT_EQ(relay_error_code_from_name("7"), std::nullopt);
  EXPECT_EQ(relay_error_code_from_name("Busy"), std::nullopt);
}

TEST(RelayMessageTest, RegisterAndConnectSizesFollowTheIdVarint) {
  RelayRequest::Register reg{{268435455}, filled32(1), Bytes(64, 7)};
  EXPECT_EQ(encode_relay_request({reg}).size(), 102u);
  reg.id = {268435456};
  EXPECT_EQ(encode_relay_request({reg}).size(), 103u);
  EXPECT_EQ(encode_relay_request({RelayRequest::Connect{{268435455}}}).size(), 5u);
  EXPECT_EQ(encode_relay_request({RelayRequest::Connect{{999999999}}}).size(), 6u);

  Result<RelayRequest> back = decode_relay_request(encode_relay_request({reg}));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, RelayRequest{reg});
}

TEST(RelayMessageTest, EveryVariantRoundTrips) {
  const SocketAddr v6 = SocketAddr::v6(filled16(0x20), 65535);
  const RelayMessage messages[] = {
      {RelayMessage::Hello{1, filled32(3), Bytes(64, 9), filled32(0x80)}},
      {RelayMessage::Hello{2, filled32(3), Bytes(63, 9), filled32(0x80)}},
      {RelayMessage::Registered{{999999999}}},
      {RelayMessage::PeerConnected{P2pTicket{filled16(1), filled16(2), 7001}}},
      {RelayMessage::PeerCandidates{std::nullopt, {v6, SocketAddr::v4({127, 0, 0, 1}, 1)}}},
      {RelayMessage::Relay{Bytes(300, 0xEE)}},
      {RelayMessage::Relay{}},
  };
  for (const RelayMessage& m : messages) {
    Result<RelayMessage> back = decode_relay_message(encode_relay_message(m));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, m);
  }
  // A request tag past Unpair, and a request with a byte left over.
  EXPECT_FALSE(decode_relay_request(hex("06")).ok());
  EXPECT_FALSE(decode_relay_request(hex("05 00")).ok());
  EXPECT_FALSE(decode_relay_request(Bytes{}).ok());
}

TEST(RelayMessageTest, LargestRelayRequestFitsOneFrame) {
  Bytes encoded = encode_relay_request({RelayRequest::Relay{Bytes(4194299, 1)}});
  EXPECT_EQ(encoded.size(), kMaxFramePayload);
  EXPECT_TRUE(encode_frame(encoded).ok());

  encoded = encode_relay_request({RelayRequest::Relay{Bytes(4194300, 1)}});
  Result<Bytes> refused = encode_frame(encoded);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), CoreError::frame_too_large(4194305));
  EXPECT_EQ(encode_relay_request_frame(Bytes(4194300, 1)).error(), CoreError::frame_too_large(4194305));
}

// The one-copy frame builder of the relay carrier gives the same bytes as the general encoder.
TEST(RelayMessageTest, RelayFrameBuilderMatchesEncoder) {
  for (size_t n : {size_t{0}, size_t{127}, size_t{128}, size_t{2097152}, size_t{4194299}}) {
    SCOPED_TRACE(n);
    const Bytes session_frame(n, static_cast<uint8_t>(n));
    Result<Bytes> built = encode_relay_request_frame(session_frame);
    ASSERT_TRUE(built.ok());
    EXPECT_TRUE(*built == framed(encode_relay_request({RelayRequest::Relay{session_frame}})));
  }
}

// The carrier's shortcut to a Relay message's session frame agrees with the decoder, and leaves
// everything else to it.
TEST(RelayMessageTest, RelayDataOffsetAgreesWithDecoder) {
  for (size_t n : {size_t{0}, size_t{127}, size_t{128}, size_t{300000}}) {
    SCOPED_TRACE(n);
    const Bytes payload = encode_relay_message({RelayMessage::Relay{Bytes(n, 0x33)}});
    std::optional<size_t> offset = relay_message_data_offset(payload);
    ASSERT_TRUE(offset.has_value());
    EXPECT_TRUE(Bytes(payload.begin() + static_cast<std::ptrdiff_t>(*offset), payload.end()) ==
                std::get<RelayMessage::Relay>(decode_relay_message(payload)->value).data);
  }
  for (const Bytes& other : {hex("04"), hex("05 02 01"), hex("05 01 01 01"), hex("85 00 00"), hex("05"), Bytes{}}) {
    EXPECT_EQ(relay_message_data_offset(other), std::nullopt);
  }
}

}  // namespace
}  // namespace vantoria_core::wire
