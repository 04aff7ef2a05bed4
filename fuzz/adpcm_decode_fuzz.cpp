// Audio blocks come from the peer and from recordings: decoding must never read past a block
// and gives exactly its count of samples. Read as samples, the same bytes must come back from
// the decoder exactly as the encoder predicted them.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/media/adpcm.h"

using namespace vantoria_core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto decoded = media::adpcm_decode(ByteView(data, size), media::kAdpcmDecodeLimit);
  if (decoded.ok() && decoded->size() != static_cast<size_t>(data[0] | data[1] << 8)) std::abort();

  std::vector<int16_t> samples(size / 2);
  if (!samples.empty()) std::memcpy(samples.data(), data, samples.size() * 2);
  media::AdpcmState state;
  const Bytes block = media::ima_adpcm_encode(state, samples);
  auto back = media::adpcm_decode(block, media::kAdpcmMaxBlockSamples);
  if (!back.ok() || back->size() != samples.size()) std::abort();
  if (!back->empty() && back->back() != state.predictor) std::abort();
  return 0;
}
