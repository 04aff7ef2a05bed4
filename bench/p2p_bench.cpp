// The direct QUIC link on loopback beside the relay road (a real vantoria-relay process) and a
// plain TCP connection: round-trip latency of an echo and one-way throughput of frame bursts.
//
// In real use the two ends are two processes on two machines, so each end runs on a thread of
// its own here, in every road alike (the relay road's relay is a process of its own anyway).
//
//   ./bench/p2p_bench              (finds ../tools/relay/vantoria-relay, or VANTORIA_RELAY_BIN)
#include <gnutls/crypto.h>

#include "bench_support.h"
#include "core/p2p/quic_connection.h"

namespace {

using namespace vantoria_bench;

// What QUIC's packet protection alone costs: AES-128-GCM (the suite the link prefers) over
// full-size packets, as GnuTLS seals them for ngtcp2. A connection's packets are sealed by the
// sending end and opened by the receiving one, each on its one thread, so this rate bounds what
// one link can carry whatever the rest of its work costs.
void BM_QuicPacketSeal(benchmark::State& state) {
  constexpr size_t kTag = 16, kHeader = 25;
  std::array<uint8_t, 16> key_bytes{};
  gnutls_datum_t key{key_bytes.data(), static_cast<unsigned>(key_bytes.size())};
  gnutls_aead_cipher_hd_t cipher = nullptr;
  if (gnutls_aead_cipher_init(&cipher, GNUTLS_CIPHER_AES_128_GCM, &key) != 0) {
    state.SkipWithError("AES-128-GCM not available");
    return;
  }
  const size_t payload = vantoria_core::p2p::detail::kQuicMaxUdpPayload - kHeader - kTag;
  Bytes header(kHeader, 0x40), plain(payload, 0x42), sealed(payload + kTag);
  std::array<uint8_t, 12> nonce{};
  uint64_t packet = 0;
  for (auto _ : state) {
    std::memcpy(nonce.data() + 4, &++packet, sizeof packet);
    size_t sealed_size = sealed.size();
    gnutls_aead_cipher_encrypt(cipher, nonce.data(), nonce.size(), header.data(), header.size(), kTag,
                               plain.data(), plain.size(), sealed.data(), &sealed_size);
    benchmark::DoNotOptimize(sealed.data());
  }
  gnutls_aead_cipher_deinit(cipher);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload));
}

void BM_RoundTripQuic(benchmark::State& state) { round_trip(state, open_quic_ends); }
void BM_RoundTripRelay(benchmark::State& state) { round_trip(state, open_relay_ends); }
void BM_RoundTripTcp(benchmark::State& state) { round_trip(state, open_tcp_ends); }
void BM_OneWayQuic(benchmark::State& state) { one_way(state, open_quic_ends); }
void BM_OneWayRelay(benchmark::State& state) { one_way(state, open_relay_ends); }
void BM_OneWayTcp(benchmark::State& state) { one_way(state, open_tcp_ends); }

BENCHMARK(BM_QuicPacketSeal);
BENCHMARK(BM_RoundTripQuic)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_RoundTripRelay)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_RoundTripTcp)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_OneWayQuic)->Arg(65536)->Arg(1 << 20)->Arg(4 * 1024 * 1024)->UseRealTime();
BENCHMARK(BM_OneWayRelay)->Arg(65536)->Arg(1 << 20)->Arg(4194299)->UseRealTime();
BENCHMARK(BM_OneWayTcp)->Arg(65536)->Arg(1 << 20)->Arg(4 * 1024 * 1024)->UseRealTime();

}  // namespace
