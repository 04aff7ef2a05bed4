// Datagrams arriving at the direct-link socket during the punching.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/p2p/punch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto packet = vantoria_core::p2p::decode_punch_packet(vantoria_core::ByteView(data, size));
  if (!packet) return 0;
  // A punch packet is its own wire form.
  const auto again = vantoria_core::p2p::encode_punch_packet(*packet);
  if (size != again.size() || std::memcmp(data, again.data(), size) != 0) std::abort();
  return 0;
}
