// Handshake message decoder on arbitrary frames: never crashes, and whatever it accepts encodes
// to a frame that decodes to the same message.
#include <cstdlib>

#include "core/session/handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantoria_core::session;
  auto message = decode_handshake_message(vantoria_core::ByteView(data, size));
  if (!message.ok()) return 0;
  const auto encoded = encode_handshake_message(*message);
  if (encoded.size() > size) std::abort();  // the shortest form is never longer
  auto again = decode_handshake_message(encoded);
  if (!again.ok() || !(*again == *message)) std::abort();
  return 0;
}
