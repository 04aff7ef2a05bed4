// Encode and decode of one full-screen TileBatch: 510 raw 64x64 BGRA tiles (a 1920x1080 screen
// at 64-pixel tiles), about 8.4 MB. Reported as bytes of encoded message per second.
#include <benchmark/benchmark.h>

#include "core/wire/message.h"

namespace {

using namespace vantoria_core;
using namespace vantoria_core::wire;

Message full_screen_batch() {
  TileBatch batch;
  batch.seq = 42;
  uint8_t shade = 0;
  for (uint32_t y = 0; y < 1080; y += 64) {
    for (uint32_t x = 0; x < 1920; x += 64) {
      const uint32_t h = std::min<uint32_t>(64, 1080 - y);
      EncodedTile tile{Rect{x, y, 64, h}, TileEncoding::Raw, Bytes(64 * 64 * 4, shade++)};
      batch.tiles.push_back(std::move(tile));
    }
  }
  return batch;
}

void BM_EncodeTileBatch(benchmark::State& state) {
  const Message message = full_screen_batch();
  size_t size = 0;
  for (auto _ : state) {
    Bytes encoded = encode_message(message);
    size = encoded.size();
    benchmark::DoNotOptimize(encoded.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["tiles"] = static_cast<double>(std::get<TileBatch>(message).tiles.size());
}
BENCHMARK(BM_EncodeTileBatch)->Unit(benchmark::kMillisecond);

void BM_DecodeTileBatch(benchmark::State& state) {
  const Bytes encoded = encode_message(full_screen_batch());
  for (auto _ : state) {
    auto decoded = decode_message(encoded);
    if (!decoded.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_DecodeTileBatch)->Unit(benchmark::kMillisecond);

// A stream of small messages: the per-message overhead of the codec.
void BM_EncodeDecodePing(benchmark::State& state) {
  const Message ping = Ping{123456, 1700000000000};
  for (auto _ : state) {
    auto decoded = decode_message(encode_message(ping));
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_EncodeDecodePing);

}  // namespace
