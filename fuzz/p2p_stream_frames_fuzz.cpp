// Stream bytes from the direct link's peer, cut where the input says, taken out as frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/p2p/stream_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of the pieces the rest arrives in.
  const size_t piece = static_cast<size_t>(data[0] % 64) + 1;
  vantoria_core::p2p::StreamFrames frames;
  uint64_t taken = 0;
  size_t pushed = 0;
  for (size_t at = 1; at < size; at += piece) {
    const size_t count = at + piece <= size ? piece : size - at;
    frames.push(vantoria_core::ByteView(data + at, count));
    pushed += count;
    while (auto frame = frames.next(taken)) {
      if (!frame->ok()) return 0;
      if (frame->value().size() > 4 * 1024 * 1024) std::abort();
    }
  }
  if (taken != pushed) std::abort();  // nothing is held back once no frame completes
  return 0;
}
