#include "core/session/handshake.h"

#include <optional>

#include "core/crypto/labels.h"
#include "core/sync/blocking_pool.h"
#include "core/sync/oneshot.h"
#include "core/wire/reader.h"
#include "core/wire/writer.h"

namespace vantoria_core::session {
namespace {

enum Tag : uint8_t { kHelloTag = 0, kConfirmTag = 1, kRejectTag = 2 };

ByteView word_bytes(std::string_view word) { return crypto::label_bytes(word); }

wire::WireResult<HandshakeMessage> read_handshake_message(wire::WireReader& reader) {
  uint32_t tag = 0;
  WIRE_TRY(tag, reader.read_tag(kRejectTag));
  switch (tag) {
    case kHelloTag: {
      HandshakeHello hello;
      WIRE_TRY(hello.version, reader.read_varint_u16());
      WIRE_TRY(hello.public_key, reader.read_array32());
      WIRE_TRY(hello.nonce, reader.read_array32());
      return HandshakeMessage(hello);
    }
    case kConfirmTag: {
      HandshakeConfirm confirm;
      WIRE_TRY(confirm.mac, reader.read_array32());
      return HandshakeMessage(confirm);
    }
    default:
      return HandshakeMessage(HandshakeReject{});
  }
}

// The worker's copy of a typed password: on the heap, so that moving the job never leaves the
// characters behind, and wiped when the job is done with it.
struct WipedText {
  std::string text;
  ~WipedText() { sodium_memzero(text.data(), text.size()); }
};

// A typed password's key, derived on the blocking pool while the key exchange goes on. Dropping
// the receiver abandons the result, which then wipes itself.
sync::OneshotReceiver<crypto::SecretKey> start_password_key(const std::string& text, id::DeviceId device_id) {
  auto copy = std::make_unique<WipedText>();
  copy->text = text;
  auto [tx, rx] = sync::make_oneshot<crypto::SecretKey>();
  sync::default_blocking_pool().submit([copy = std::move(copy), device_id, tx = std::move(tx)]() mutable {
    const std::string& password = copy->text;
    crypto::SecretKey key = crypto::derive_password_key(
        ByteView(reinterpret_cast<const uint8_t*>(password.data()), password.size()), device_id);
    copy.reset();
    tx.send(std::move(key));
  }, "chave da senha");
  return std::move(rx);
}

crypto::Transcript build_transcript(const HandshakeHello& host, const HandshakeHello& technician) {
  crypto::Transcript transcript;
  auto out = transcript.begin();
  out = std::copy(host.public_key.begin(), host.public_key.end(), out);
  out = std::copy(host.nonce.begin(), host.nonce.end(), out);
  out = std::copy(technician.public_key.begin(), technician.public_key.end(), out);
  std::copy(technician.nonce.begin(), technician.nonce.end(), out);
  return transcript;
}

// The peer's Hello, tested as both roles test it: anything else is Unexpected, another
// version is Version.
Result<HandshakeHello> expect_hello(Result<HandshakeMessage> received) {
  if (!received.ok()) return received.error();
  const auto* hello = std::get_if<HandshakeHello>(&*received);
  if (hello == nullptr) return CoreError::unexpected();
  if (hello->version != kHandshakeVersion) return CoreError::version(kHandshakeVersion, hello->version);
  return *hello;
}

}  // namespace

Bytes encode_handshake_message(const HandshakeMessage& message) {
  Bytes out;
  if (const auto* hello = std::get_if<HandshakeHello>(&message)) {
    wire::write_byte(out, kHelloTag);
    wire::write_varint(out, hello->version);
    wire::write_raw(out, hello->public_key);
    wire::write_raw(out, hello->nonce);
  } else if (const auto* confirm = std::get_if<HandshakeConfirm>(&message)) {
    wire::write_byte(out, kConfirmTag);
    wire::write_raw(out, confirm->mac);
  } else {
    wire::write_byte(out, kRejectTag);
  }
  return out;
}

Result<HandshakeMessage> decode_handshake_message(ByteView bytes) {
  wire::WireReader reader(bytes);
  auto message = read_handshake_message(reader);
  if (!message.ok() || !reader.at_end()) return CoreError::malformed();
  return std::move(message).value();
}

asio::awaitable<Status> handshake_send(FrameTransport& transport, const HandshakeMessage& message) {
  const Bytes frame = encode_handshake_message(message);
  co_return co_await transport.send_frame(frame);
}

asio::awaitable<Result<HandshakeMessage>> handshake_recv(FrameTransport& transport) {
  Result<Bytes> frame = co_await transport.recv_frame();
  if (!frame.ok()) co_return frame.error();
  co_return decode_handshake_message(*frame);
}

asio::awaitable<Result<SecureChannel>> session_handshake(std::unique_ptr<FrameTransport> transport,
                                                          HandshakeRole role,
                                                          HandshakePassword password,
                                                          id::DeviceId device_id) {
  const bool technician = role == HandshakeRole::Technician;

  // 1-3. Own key material, the password derivation under way, the own Hello.
  crypto::X25519KeyPair own_pair = crypto::x25519_keypair();
  HandshakeHello own_hello;
  own_hello.public_key = own_pair.public_key;
  crypto::random_bytes(own_hello.nonce);

  std::optional<sync::OneshotReceiver<crypto::SecretKey>> pending_key;
  if (auto* typed = std::get_if<HandshakePassword::Typed>(&password.value)) {
    pending_key = start_password_key(typed->text, device_id);
    sodium_memzero(typed->text.data(), typed->text.size());
  }

  // 4. Hello exchange: the technician first; the host answers only a Hello it accepts.
  if (technician) {
    Status sent = co_await handshake_send(*transport, own_hello);
    if (!sent.ok()) co_return sent.error();
  }
  Result<HandshakeHello> peer_hello = expect_hello(co_await handshake_recv(*transport));
  if (!peer_hello.ok()) co_return peer_hello.error();
  if (!technician) {
    Status sent = co_await handshake_send(*transport, own_hello);
    if (!sent.ok()) co_return sent.error();
  }

  // 5. Shared secret; the own ephemeral secret is used up here.
  Result<crypto::SecretKey> shared = crypto::x25519_agree(std::move(own_pair), peer_hello->public_key);
  if (!shared.ok()) co_return shared.error();

  // 6. Password key: the derived one, or the borrowed one.
  std::optional<crypto::SecretKey> derived_key;
  if (pending_key) {
    derived_key = co_await pending_key->recv();
    pending_key.reset();
    if (!derived_key) co_return CoreError::crypto();  // the derivation ended without a key
  }
  const std::span<const uint8_t, 32> password_key =
      derived_key ? derived_key->view() : std::get<HandshakePassword::Key>(password.value).key;

  // 7-8. Transcript and session keys; the shared secret is wiped at once.
  const crypto::Transcript transcript =
      technician ? build_transcript(*peer_hello, own_hello) : build_transcript(own_hello, *peer_hello);
  crypto::SessionKeys keys = crypto::derive_session_keys(*shared, password_key, transcript);
  shared->wipe();

  // 9. Both confirmation values before anything more is sent.
  const ByteView own_word = word_bytes(technician ? kTechnicianRoleWord : kHostRoleWord);
  const ByteView peer_word = word_bytes(technician ? kHostRoleWord : kTechnicianRoleWord);
  const crypto::Mac own_mac = crypto::hmac_sha256(keys.confirmation(), own_word, transcript);
  const crypto::Mac expected_mac = crypto::hmac_sha256(keys.confirmation(), peer_word, transcript);

  // 10. Confirmation exchange.
  if (technician) {
    Status sent = co_await handshake_send(*transport, HandshakeConfirm{own_mac});
    if (!sent.ok()) co_return sent.error();
    Result<HandshakeMessage> reply = co_await handshake_recv(*transport);
    if (!reply.ok()) co_return reply.error();
    if (std::holds_alternative<HandshakeHello>(*reply)) co_return CoreError::unexpected();
    const auto* confirm = std::get_if<HandshakeConfirm>(&*reply);
    if (confirm == nullptr || !crypto::ct_eq32(confirm->mac, expected_mac)) {
      co_return CoreError::bad_password();
    }
  } else {
    Result<HandshakeMessage> received = co_await handshake_recv(*transport);
    if (!received.ok()) co_return received.error();
    const auto* confirm = std::get_if<HandshakeConfirm>(&*received);
    if (confirm == nullptr) co_return CoreError::unexpected();
    if (!crypto::ct_eq32(confirm->mac, expected_mac)) {
      (void)co_await handshake_send(*transport, HandshakeReject{});  // the peer may be gone
      co_return CoreError::bad_password();
    }
    Status sent = co_await handshake_send(*transport, HandshakeConfirm{own_mac});
    if (!sent.ok()) co_return sent.error();
  }

  // 11. One key per direction, both counters at 0. `keys` and a derived key wipe themselves.
  SessionCipher send(technician ? keys.technician_to_host() : keys.host_to_technician());
  SessionCipher recv(technician ? keys.host_to_technician() : keys.technician_to_host());
  co_return SecureChannel(std::move(transport), std::move(send), std::move(recv));
}

}  // namespace vantoria_core::session
