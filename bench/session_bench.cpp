// Sealed-channel throughput beside raw ChaCha20-Poly1305 on the same buffer, and whole in-memory
// handshakes.
#include <benchmark/benchmark.h>

#include <sodium.h>

#include <asio.hpp>

#include "core/crypto/crypto.h"
#include "core/session/channel.h"
#include "core/session/handshake.h"
#include "core/session/memory_transport.h"

namespace session = vantoria_core::session;
namespace crypto = vantoria_core::crypto;
using vantoria_core::Bytes;

namespace {

std::array<uint8_t, 32> bench_key() {
  std::array<uint8_t, 32> key;
  key.fill(0x17);
  return key;
}

// Raw libsodium: encrypt and decrypt one buffer in place, nothing else.
void BM_RawChaCha20Poly1305(benchmark::State& state) {
  crypto::sodium_ready();
  const auto key = bench_key();
  Bytes buffer(static_cast<size_t>(state.range(0)), 0x5a);
  std::array<uint8_t, 12> nonce{};
  std::array<uint8_t, 16> tag;
  uint64_t counter = 0;
  for (auto _ : state) {
    std::memcpy(nonce.data() + 4, &counter, 8);
    ++counter;
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(buffer.data(), tag.data(), nullptr, buffer.data(),
                                                       buffer.size(), nullptr, 0, nullptr, nonce.data(),
                                                       key.data());
    if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(buffer.data(), nullptr, buffer.data(),
                                                           buffer.size(), tag.data(), nullptr, 0,
                                                           nonce.data(), key.data()) != 0) {
      state.SkipWithError("raw open failed");
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// The session cipher: seal_message then open_message (framing, counters, copies).
void BM_SessionSealOpen(benchmark::State& state) {
  session::SessionCipher sender(bench_key()), receiver(bench_key());
  const Bytes plaintext(static_cast<size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    auto frame = session::seal_message(sender, plaintext);
    auto opened = session::open_message(receiver, *frame);
    if (!opened.ok()) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// The secure channel end to end: send_sealed and recv_sealed over the in-memory carrier.
void BM_SecureChannelSendRecv(benchmark::State& state) {
  auto ends = session::make_memory_transport_pair();
  session::SecureChannel a(std::move(ends.first), session::SessionCipher(bench_key()),
                           session::SessionCipher(bench_key()));
  session::SecureChannel b(std::move(ends.second), session::SessionCipher(bench_key()),
                           session::SessionCipher(bench_key()));
  const Bytes plaintext(static_cast<size_t>(state.range(0)), 0x5a);
  asio::io_context io;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (auto _ : state) {
      co_await session::send_sealed(a.sender(), plaintext);
      auto opened = co_await session::recv_sealed(b.receiver());
      if (!opened.ok()) state.SkipWithError("receive failed");
    }
  }, asio::detached);
  io.run();
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void run_handshake(benchmark::State& state, bool typed) {
  const vantoria_core::id::DeviceId device{123456789};
  const crypto::SecretKey key = crypto::derive_password_key({}, device);
  for (auto _ : state) {
    auto ends = session::make_memory_transport_pair();
    session::HandshakePassword technician_password =
        typed ? session::HandshakePassword{session::HandshakePassword::Typed{""}}
              : session::HandshakePassword{session::HandshakePassword::Key{key.view()}};
    bool ok = true;
    asio::io_context io;
    auto side = [&](std::unique_ptr<session::FrameTransport> transport, session::HandshakeRole role,
                    session::HandshakePassword password) -> asio::awaitable<void> {
      auto channel = co_await session::session_handshake(std::move(transport), role, std::move(password), device);
      ok = ok && channel.ok();
    };
    asio::co_spawn(io, side(std::move(ends.first), session::HandshakeRole::Technician,
                            std::move(technician_password)), asio::detached);
    asio::co_spawn(io, side(std::move(ends.second), session::HandshakeRole::Host,
                            session::HandshakePassword{session::HandshakePassword::Key{key.view()}}),
                   asio::detached);
    io.run();
    if (!ok) state.SkipWithError("handshake failed");
  }
}

// The technician's real case: the typed password is derived (Argon2id) during the handshake.
void BM_HandshakeTypedPassword(benchmark::State& state) { run_handshake(state, true); }
// Both sides with ready keys: two X25519, one HKDF, two HMACs per side and four frames.
void BM_HandshakeReadyKeys(benchmark::State& state) { run_handshake(state, false); }

}  // namespace

BENCHMARK(BM_RawChaCha20Poly1305)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_SessionSealOpen)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_SecureChannelSendRecv)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_HandshakeTypedPassword)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandshakeReadyKeys)->Unit(benchmark::kMicrosecond);
