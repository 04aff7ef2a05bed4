#pragma once
// IMA ADPCM at 16000 Hz mono, four bits a sample, one self-contained block per audio message
// and per recorded audio event.
//
// Block, little-endian: sample count n (u16), the predictor before the first sample (i16), the
// step index before the first sample (u8), a reserved byte (written 0, ignored), then ceil(n/2)
// bytes of 4-bit codes, sample 2k in the low nibble and 2k+1 in the high one. Each block carries
// its starting state, so it decodes on its own and a lost block costs only its own samples.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/bytes.h"
#include "core/error/result.h"

namespace vantoria_core::media {

inline constexpr size_t kAdpcmHeaderBytes = 6;
inline constexpr size_t kAdpcmMaxBlockSamples = 65535;
// What every receiver accepts: 4000 samples (250 ms), so at most 6 + 4000 / 2 bytes.
inline constexpr size_t kAdpcmDecodeLimit = 4000;
inline constexpr size_t kAdpcmMaxBlockBytes = kAdpcmHeaderBytes + kAdpcmDecodeLimit / 2;

// The encoder's running state; it carries over from one block to the next for the whole life
// of a microphone stream.
struct AdpcmState {
  int32_t predictor = 0;   // -32768..32767
  int32_t step_index = 0;  // 0..88
};

// One block of min(samples, 65535) samples; the state advances sample by sample. Never fails.
Bytes ima_adpcm_encode(AdpcmState& state, std::span<const int16_t> samples);

// Exactly n samples, or Malformed (and no samples) for a block shorter than its header, a step
// index above 88, n above `max_samples`, or a length other than 6 + ceil(n/2).
Result<std::vector<int16_t>> adpcm_decode(ByteView block, size_t max_samples);

}  // namespace vantoria_core::media
