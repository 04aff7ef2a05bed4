#include "core/screen/zstd_bound.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_generateSequences
#include <zstd.h>

namespace vantoria_core::screen {
namespace {

// Why a "yes" is exact. Input of at most one block is coded as a single block: stored raw
// (longer than the input), as one repeated byte (then every literal is that byte and the bound
// below is 0), or compressed. A compressed block codes every literal byte with one
// prefix code (Huffman, 8-bit raw, or a single repeated byte), and no prefix code spends fewer
// bits on a multiset of bytes than its count times its empirical entropy (Gibbs' inequality).
// The literals are the bytes that the match finder leaves between its matches, and
// ZSTD_generateSequences runs that match finder with the same level and known size, stopping
// before the entropy stage. So when the literals' entropy alone exceeds the limit, the frame
// does too; headers and sequences only add to it.
constexpr size_t kMaxInput = 16384;  // one 64x64 BGRA tile: far below zstd's 128 KiB block
constexpr size_t kMinInput = 1024;
constexpr int kLevel = 1;
constexpr size_t kSamples = 128;
constexpr size_t kPairSamples = 32;
constexpr int kMinDistinctSampled = 32;

// n * log2(n) for every count a histogram of kMaxInput bytes can hold.
const std::array<double, kMaxInput + 1>& n_log2_n() {
  static const auto table = [] {
    auto t = std::make_unique<std::array<double, kMaxInput + 1>>();
    (*t)[0] = 0;
    for (size_t n = 1; n <= kMaxInput; ++n) (*t)[n] = double(n) * std::log2(double(n));
    return t;
  }();
  return *table;
}

// Bits that no prefix code can undercut for bytes with these counts.
double entropy_bits(const std::array<uint32_t, 256>& counts, size_t total) {
  const auto& table = n_log2_n();
  double bits = table[total];
  for (uint32_t c : counts) bits -= table[c];
  return bits;
}

// Where at least half of some sampled pixels repeat the next one (flat areas, text, gradients),
// or a sample of the bytes shows few distinct values, zstd probably fits and the match finder
// is not worth running. Cheap next to the zstd run it may spare; the common flat tile is told
// by the first, shorter test.
bool looks_packable(ByteView raw) {
  size_t pairs = 0, repeats = 0;
  const size_t pair_stride = raw.size() / kPairSamples;
  for (size_t i = 0; i + 8 <= raw.size(); i += pair_stride) {
    uint32_t here, next;
    std::memcpy(&here, raw.data() + i, 4);
    std::memcpy(&next, raw.data() + i + 4, 4);
    ++pairs;
    repeats += here == next;
  }
  if (repeats * 2 >= pairs) return true;
  // One bit per byte value, in registers: a run of one value would otherwise queue on one word.
  uint64_t seen0 = 0, seen1 = 0, seen2 = 0, seen3 = 0;
  const size_t stride = (raw.size() / kSamples) | 1;  // odd: every byte of a pixel is sampled
  for (size_t i = 0; i < raw.size(); i += stride) {
    const uint8_t value = raw[i];
    const uint64_t bit = uint64_t{1} << (value & 63);
    seen0 |= value < 64 ? bit : 0;
    seen1 |= value >= 64 && value < 128 ? bit : 0;
    seen2 |= value >= 128 && value < 192 ? bit : 0;
    seen3 |= value >= 192 ? bit : 0;
  }
  const int distinct =
      std::popcount(seen0) + std::popcount(seen1) + std::popcount(seen2) + std::popcount(seen3);
  return distinct < kMinDistinctSampled;
}

struct ContextFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

ZSTD_CCtx* sequence_context() {
  thread_local std::unique_ptr<ZSTD_CCtx, ContextFree> context = [] {
    std::unique_ptr<ZSTD_CCtx, ContextFree> made(ZSTD_createCCtx());
    if (made && ZSTD_isError(ZSTD_CCtx_setParameter(made.get(), ZSTD_c_compressionLevel, kLevel))) {
      made.reset();
    }
    return made;
  }();
  return context.get();
}

// The reasoning above was checked against zstd 1.5.
bool zstd_supported() {
  static const bool supported = ZSTD_versionNumber() / 100 == 105;
  return supported;
}

}  // namespace

bool zstd_certainly_longer_than(ByteView raw, size_t limit) {
  const size_t n = raw.size();
  if (n < kMinInput || n > kMaxInput || limit >= n || !zstd_supported()) return false;
  if (looks_packable(raw)) return false;
  ZSTD_CCtx* context = sequence_context();
  if (!context) return false;
  thread_local std::vector<ZSTD_Sequence> sequences(ZSTD_sequenceBound(kMaxInput));
  const size_t count =
      ZSTD_generateSequences(context, sequences.data(), sequences.size(), raw.data(), n);
  if (ZSTD_isError(count)) return false;
  // Four tables, so that runs of one byte value do not queue on one counter.
  std::array<std::array<uint32_t, 256>, 4> partial{};
  size_t at = 0, literals = 0;
  for (size_t s = 0; s < count; ++s) {
    const size_t lit = sequences[s].litLength, match = sequences[s].matchLength;
    if (lit > n - at || match > n - at - lit) return false;
    const uint8_t* p = raw.data() + at;
    size_t i = 0;
    for (; i + 4 <= lit; i += 4) {
      ++partial[0][p[i]];
      ++partial[1][p[i + 1]];
      ++partial[2][p[i + 2]];
      ++partial[3][p[i + 3]];
    }
    for (; i < lit; ++i) ++partial[0][p[i]];
    literals += lit;
    at += lit + match;
  }
  if (at != n) return false;  // not the whole input: nothing is certain
  std::array<uint32_t, 256> counts{};
  for (size_t b = 0; b < 256; ++b) {
    counts[b] = partial[0][b] + partial[1][b] + partial[2][b] + partial[3][b];
  }
  // One byte of room for the rounding of the sum.
  return entropy_bits(counts, literals) / 8.0 > double(limit) + 1.0;
}

}  // namespace vantoria_core::screen
