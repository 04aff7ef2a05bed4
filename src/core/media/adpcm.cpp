#include "core/media/adpcm.h"

#include <algorithm>
#include <array>

namespace vantoria_core::media {
namespace {

constexpr std::array<int32_t, 89> kStepSizes = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr std::array<int32_t, 16> kIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8,
                                                  -1, -1, -1, -1, 2, 4, 6, 8};

constexpr int32_t kMaxStepIndex = 88;

// Applies one code to the state: the shared half of encoder and decoder, so both reach the same
// predictor sample for sample.
void apply_code(AdpcmState& state, uint8_t code) {
  const int32_t step = kStepSizes[static_cast<size_t>(state.step_index)];
  int32_t delta = step >> 3;
  if (code & 4) delta += step;
  if (code & 2) delta += step >> 1;
  if (code & 1) delta += step >> 2;
  state.predictor += (code & 8) ? -delta : delta;
  state.predictor = std::clamp(state.predictor, -32768, 32767);
  state.step_index = std::clamp(state.step_index + kIndexAdjust[code], 0, kMaxStepIndex);
}

uint8_t choose_code(const AdpcmState& state, int32_t sample) {
  const int32_t step = kStepSizes[static_cast<size_t>(state.step_index)];
  int32_t diff = sample - state.predictor;
  uint8_t code = 0;
  if (diff < 0) {
    code = 8;
    diff = -diff;
  }
  if (diff >= step) {
    code |= 4;
    diff -= step;
  }
  if (diff >= step >> 1) {
    code |= 2;
    diff -= step >> 1;
  }
  if (diff >= step >> 2) code |= 1;
  return code;
}

}  // namespace

Bytes ima_adpcm_encode(AdpcmState& state, std::span<const int16_t> samples) {
  const size_t n = std::min(samples.size(), kAdpcmMaxBlockSamples);
  Bytes block;
  block.reserve(kAdpcmHeaderBytes + (n + 1) / 2);
  const auto predictor = static_cast<uint16_t>(state.predictor);
  block.push_back(static_cast<uint8_t>(n));
  block.push_back(static_cast<uint8_t>(n >> 8));
  block.push_back(static_cast<uint8_t>(predictor));
  block.push_back(static_cast<uint8_t>(predictor >> 8));
  block.push_back(static_cast<uint8_t>(state.step_index));
  block.push_back(0);
  uint8_t pending = 0;
  for (size_t k = 0; k < n; ++k) {
    const uint8_t code = choose_code(state, samples[k]);
    apply_code(state, code);
    if (k % 2 == 0) {
      pending = code;
    } else {
      block.push_back(static_cast<uint8_t>(pending | (code << 4)));
    }
  }
  if (n % 2 == 1) block.push_back(pending);
  return block;
}

Result<std::vector<int16_t>> adpcm_decode(ByteView block, size_t max_samples) {
  if (block.size() < kAdpcmHeaderBytes) return CoreError::malformed();
  const size_t n = size_t{block[0]} | size_t{block[1]} << 8;
  const auto predictor = static_cast<int16_t>(static_cast<uint16_t>(block[2] | block[3] << 8));
  const uint8_t step_index = block[4];
  if (step_index > kMaxStepIndex || n > max_samples ||
      block.size() != kAdpcmHeaderBytes + (n + 1) / 2) {
    return CoreError::malformed();
  }
  AdpcmState state{predictor, step_index};
  std::vector<int16_t> samples(n);
  for (size_t k = 0; k < n; ++k) {
    const uint8_t byte = block[kAdpcmHeaderBytes + k / 2];
    const uint8_t code = (k % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
    apply_code(state, code);
    samples[k] = static_cast<int16_t>(state.predictor);
  }
  return samples;
}

}  // namespace vantoria_core::media
