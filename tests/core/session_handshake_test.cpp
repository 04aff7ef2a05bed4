#include <gtest/gtest.h>

#include <mutex>

#include "core/crypto/crypto.h"
#include "core/session/handshake.h"
#include "core/session/memory_transport.h"
#include "core/session_testing.h"
#include "core/wire/message.h"

namespace crypto = vantoria_core::crypto;
namespace session = vantoria_core::session;
namespace wire = vantoria_core::wire;
using session::HandshakeConfirm;
using session::HandshakeHello;
using session::HandshakeMessage;
using session::HandshakePassword;
using session::HandshakeReject;
using session::HandshakeRole;
using vantoria_core::Bytes;
using vantoria_core::ByteView;
using vantoria_core::CoreError;
using vantoria_core::Result;
using vantoria_core::Status;
using vantoria_core::id::DeviceId;
using vantoria_test::bytes_of;
using vantoria_test::from_hex;
using vantoria_test::run_both;
using vantoria_test::to_hex;

namespace {

using ChannelResult = Result<session::SecureChannel>;
const DeviceId kDevice{123456789};

// The ready key the host holds for "senha secreta" on kDevice, derived once for all tests.
const crypto::SecretKey& host_key() {
  static const crypto::SecretKey key = crypto::derive_password_key(bytes_of("senha secreta"), kDevice);
  return key;
}

HandshakePassword typed(std::string text) { return {HandshakePassword::Typed{std::move(text)}}; }
HandshakePassword ready(const crypto::SecretKey& key) { return {HandshakePassword::Key{key.view()}}; }

// Notes the tag of every frame a side sends, in the order they leave.
class RecordingTransport final : public session::FrameTransport {
 public:
  RecordingTransport(std::unique_ptr<FrameTransport> inner, std::string side, std::vector<std::string>& log)
      : inner_(std::move(inner)), side_(std::move(side)), log_(log) {}
  asio::awaitable<Status> send_frame(ByteView frame) override {
    log_.push_back(side_ + ":" + std::to_string(frame.empty() ? -1 : frame[0]));
    co_return co_await inner_->send_frame(frame);
  }
  asio::awaitable<Result<Bytes>> recv_frame() override { co_return co_await inner_->recv_frame(); }

 private:
  std::unique_ptr<FrameTransport> inner_;
  std::string side_;
  std::vector<std::string>& log_;
};

std::pair<ChannelResult, ChannelResult> run_pair(HandshakePassword technician_password,
                                                 DeviceId technician_device,
                                                 std::vector<std::string>* log = nullptr) {
  auto ends = session::make_memory_transport_pair();
  std::vector<std::string> unused;
  std::vector<std::string>& frames = log ? *log : unused;
  auto technician = std::make_unique<RecordingTransport>(std::move(ends.first), "T", frames);
  auto host = std::make_unique<RecordingTransport>(std::move(ends.second), "H", frames);
  return run_both(session::session_handshake(std::move(technician), HandshakeRole::Technician,
                                             std::move(technician_password), technician_device),
                  session::session_handshake(std::move(host), HandshakeRole::Host, ready(host_key()),
                                             kDevice));
}

TEST(SessionHandshake, RightPasswordPairsTheChannels) {
  std::vector<std::string> frames;
  auto [technician, host] = run_pair(typed("senha secreta"), kDevice, &frames);
  ASSERT_TRUE(technician.ok()) << vantoria_core::core_error_display(technician.error());
  ASSERT_TRUE(host.ok()) << vantoria_core::core_error_display(host.error());
  EXPECT_EQ(frames, (std::vector<std::string>{"T:0", "H:0", "T:1", "H:1"}));

  EXPECT_EQ(to_hex(technician->sender().cipher.key.view()), to_hex(host->receiver().cipher.key.view()));
  EXPECT_EQ(to_hex(host->sender().cipher.key.view()), to_hex(technician->receiver().cipher.key.view()));
  EXPECT_NE(to_hex(host->sender().cipher.key.view()), to_hex(host->receiver().cipher.key.view()));
  for (auto* channel : {&*technician, &*host}) {
    EXPECT_EQ(channel->sender().cipher.counter, 0u);
    EXPECT_EQ(channel->receiver().cipher.counter, 0u);
  }

  // A sealed Ping crosses both ways.
  auto [at_host, at_technician] = vantoria_test::run_awaitable(
      [&technician = technician,
       &host = host]() -> asio::awaitable<std::pair<Result<wire::Message>, Result<wire::Message>>> {
        co_await session::session_send(*technician, wire::Ping{1, 111});
        auto received_by_host = co_await session::session_recv(*host);
        co_await session::session_send(*host, wire::Ping{2, 222});
        auto received_by_technician = co_await session::session_recv(*technician);
        co_return std::pair{std::move(received_by_host), std::move(received_by_technician)};
      }());
  ASSERT_TRUE(at_host.ok() && at_technician.ok());
  EXPECT_EQ(std::get<wire::Ping>(*at_host), (wire::Ping{1, 111}));
  EXPECT_EQ(std::get<wire::Ping>(*at_technician), (wire::Ping{2, 222}));

  // A frame the technician seals opens only in the other direction.
  const Bytes frame = *session::seal_message(technician->sender().cipher, bytes_of("x"));
  session::SessionCipher own_receive(technician->receiver().cipher.key.view());
  session::SessionCipher host_receive(host->receiver().cipher.key.view());
  EXPECT_TRUE(session::open_message(host_receive, frame).ok());
  EXPECT_EQ(session::open_message(own_receive, frame).error(), CoreError::crypto());
}

TEST(SessionHandshake, WrongPasswordOrDeviceIsBadPasswordOnBothSides) {
  struct Case {
    const char* name;
    std::string password;
    DeviceId device;
  };
  const Case cases[] = {
      {"wrong password", "senha errada", kDevice},
      {"wrong device ID", "senha secreta", DeviceId{987654321}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> frames;
    auto [technician, host] = run_pair(typed(c.password), c.device, &frames);
    ASSERT_FALSE(technician.ok()) << c.name;
    ASSERT_FALSE(host.ok()) << c.name;
    EXPECT_EQ(technician.error(), CoreError::bad_password()) << c.name;
    EXPECT_EQ(host.error(), CoreError::bad_password()) << c.name;
    EXPECT_EQ(vantoria_core::core_error_display(host.error()), "senha incorreta");
    EXPECT_EQ(frames, (std::vector<std::string>{"T:0", "H:0", "T:1", "H:2"})) << c.name;
  }
}

// One side under test against a scripted peer on the other end of the carrier. The script gets
// the peer's end; what it returns is whatever it observed.
template <typename Script>
auto run_against(HandshakeRole role, Script script) {
  auto ends = session::make_memory_transport_pair();
  auto peer = std::shared_ptr<session::FrameTransport>(std::move(ends.second));
  return run_both(session::session_handshake(std::move(ends.first), role, ready(host_key()), kDevice),
                  script(peer));
}

Bytes hello_frame(uint16_t version, const crypto::PublicKey& key) {
  HandshakeHello hello;
  hello.version = version;
  hello.public_key = key;
  return session::encode_handshake_message(hello);
}

Bytes fresh_hello() { return hello_frame(1, crypto::x25519_keypair().public_key); }

// Every frame the peer sees until the carrier closes.
asio::awaitable<std::vector<Bytes>> drain(std::shared_ptr<session::FrameTransport> peer) {
  std::vector<Bytes> frames;
  for (;;) {
    auto frame = co_await peer->recv_frame();
    if (!frame.ok()) co_return frames;
    frames.push_back(std::move(*frame));
  }
}

TEST(SessionHandshake, HostRefusesABadFirstMessage) {
  Bytes hello_extra = fresh_hello();
  hello_extra.push_back(0);
  struct Case {
    const char* name;
    Bytes first;
    CoreError error;
  };
  const Case cases[] = {
      {"version 2", hello_frame(2, crypto::x25519_keypair().public_key), CoreError::version(1, 2)},
      {"confirm first", session::encode_handshake_message(HandshakeConfirm{}), CoreError::unexpected()},
      {"reject first", session::encode_handshake_message(HandshakeReject{}), CoreError::unexpected()},
      {"hello with an extra byte", hello_extra, CoreError::malformed()},
      {"tag 3", Bytes{3}, CoreError::malformed()},
      {"empty frame", Bytes{}, CoreError::malformed()},
  };
  for (const Case& c : cases) {
    auto [host, seen] = run_against(HandshakeRole::Host, [&](auto peer) -> asio::awaitable<std::vector<Bytes>> {
      co_await peer->send_frame(c.first);
      co_return co_await drain(peer);
    });
    ASSERT_FALSE(host.ok()) << c.name;
    EXPECT_EQ(host.error(), c.error) << c.name;
    EXPECT_TRUE(seen.empty()) << c.name << ": the host sent nothing";
  }
}

TEST(SessionHandshake, SmallOrderPeerKeyIsCrypto) {
  auto [host, seen] = run_against(HandshakeRole::Host, [](auto peer) -> asio::awaitable<std::vector<Bytes>> {
    co_await peer->send_frame(hello_frame(1, crypto::PublicKey{}));
    co_return co_await drain(peer);
  });
  ASSERT_FALSE(host.ok());
  EXPECT_EQ(host.error(), CoreError::crypto());
}

TEST(SessionHandshake, HostRefusesAnythingButConfirmAtTheConfirmationStep) {
  const std::pair<const char*, Bytes> cases[] = {
      {"hello again", fresh_hello()},
      {"reject", session::encode_handshake_message(HandshakeReject{})},
  };
  for (const auto& [name, second] : cases) {
    auto [host, seen] = run_against(HandshakeRole::Host, [&second = second](auto peer) -> asio::awaitable<std::vector<Bytes>> {
      co_await peer->send_frame(fresh_hello());
      co_await peer->send_frame(second);
      co_return co_await drain(peer);
    });
    ASSERT_FALSE(host.ok()) << name;
    EXPECT_EQ(host.error(), CoreError::unexpected()) << name;
    EXPECT_EQ(seen.size(), 1u) << name << ": only the host's Hello";
  }
}

TEST(SessionHandshake, HostStillReportsBadPasswordWhenTheTechnicianLeft) {
  auto [host, seen] = run_against(HandshakeRole::Host, [](auto peer) -> asio::awaitable<std::vector<Bytes>> {
    co_await peer->send_frame(fresh_hello());
    auto host_hello = co_await peer->recv_frame();
    co_await peer->send_frame(session::encode_handshake_message(HandshakeConfirm{}));
    session::close_memory_transport(*peer);  // gone before the host can answer
    co_return std::vector<Bytes>{*host_hello};
  });
  ASSERT_FALSE(host.ok());
  EXPECT_EQ(host.error(), CoreError::bad_password());
}

TEST(SessionHandshake, TechnicianRefusesHelloAtTheConfirmationStep) {
  auto [technician, seen] =
      run_against(HandshakeRole::Technician, [](auto peer) -> asio::awaitable<std::vector<Bytes>> {
        std::vector<Bytes> frames;
        frames.push_back(*co_await peer->recv_frame());
        co_await peer->send_frame(fresh_hello());
        frames.push_back(*co_await peer->recv_frame());
        co_await peer->send_frame(fresh_hello());
        co_return frames;
      });
  ASSERT_FALSE(technician.ok());
  EXPECT_EQ(technician.error(), CoreError::unexpected());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].size(), 66u);  // Hello
  EXPECT_EQ(seen[1].size(), 33u);  // Confirm
}

TEST(SessionHandshake, CarrierErrorsPassThrough) {
  auto [technician, ignored] =
      run_against(HandshakeRole::Technician, [](auto peer) -> asio::awaitable<bool> {
        co_await peer->recv_frame();
        session::close_memory_transport(*peer);
        co_return true;
      });
  ASSERT_FALSE(technician.ok());
  EXPECT_EQ(technician.error(), CoreError::closed());
}

// Abandoning the handshake while it waits for the host's Confirm: it ends without a channel and
// releases the carrier (its wiping is done by the values' destructors on that way out).
TEST(SessionHandshake, AbandonedWhileWaitingForConfirm) {
  asio::io_context io;
  auto ends = session::make_memory_transport_pair();
  std::shared_ptr<session::FrameTransport> peer(std::move(ends.second));
  asio::cancellation_signal cancel;
  std::optional<std::exception_ptr> outcome;
  asio::co_spawn(io,
                 vantoria_test::into_optional(session::session_handshake(
                     std::move(ends.first), HandshakeRole::Technician, typed("senha secreta"), kDevice)),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error, auto) {
                   outcome = error;
                 }));
  bool carrier_released = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await peer->recv_frame();                    // Hello
    co_await peer->send_frame(fresh_hello());
    co_await peer->recv_frame();                    // Confirm: now it waits for ours
    cancel.emit(asio::cancellation_type::terminal);
    auto after = co_await peer->recv_frame();
    carrier_released = !after.ok() && after.error() == CoreError::closed();
  }, asio::detached);
  io.run();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(*outcome != nullptr) << "no channel is produced";
  EXPECT_TRUE(carrier_released);
}

TEST(SessionHandshakeCodec, RoundTripAndSizes) {
  HandshakeHello hello;
  hello.public_key.fill(0xaa);
  hello.nonce.fill(0xbb);
  HandshakeConfirm confirm;
  confirm.mac.fill(0xcc);
  const std::tuple<HandshakeMessage, size_t, const char*> cases[] = {
      {hello, 66, "0001aaaa"}, {confirm, 33, "01cccc"}, {HandshakeReject{}, 1, "02"}};
  for (const auto& [message, size, prefix] : cases) {
    const Bytes bytes = session::encode_handshake_message(message);
    EXPECT_EQ(bytes.size(), size);
    EXPECT_EQ(to_hex(bytes).substr(0, std::string_view(prefix).size()), prefix);
    auto decoded = session::decode_handshake_message(bytes);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, message);
  }
}

TEST(SessionHandshakeCodec, DecoderEdges) {
  const std::string key(64, 'a'), nonce(64, 'b');
  struct Case {
    const char* name;
    std::string hex;
    bool ok;
  };
  const Case cases[] = {
      {"version runs into the key", "8000" + key + nonce, false},  // 0xaa 0xaa 0xaa: too long
      {"non-minimal version", "008100" + key + nonce, true},
      {"version 300", "00ac02" + key + nonce, true},
      {"version varint too long", "00808080" + key + nonce, false},
      {"hello cut short", "0001" + key, false},
      {"confirm cut short", "01" + key.substr(0, 62), false},
      {"reject with a byte after", "0200", false},
      {"tag beyond u32", "ffffffff7f", false},
      {"tag 3", "03", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(session::decode_handshake_message(from_hex(c.hex)).ok(), c.ok) << c.name;
  }
  auto padded_tag = session::decode_handshake_message(from_hex("8000" "01" + key + nonce));
  ASSERT_TRUE(padded_tag.ok());  // a tag written as two bytes still reads as Hello
  EXPECT_TRUE(std::holds_alternative<HandshakeHello>(*padded_tag));
}

}  // namespace
