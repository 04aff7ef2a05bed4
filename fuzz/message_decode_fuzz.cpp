// Session messages and the transport-choice frame come from the peer: decoding must never
// crash, and whatever decodes must survive encode -> decode unchanged.
#include <cstdlib>

#include "core/wire/message.h"
#include "core/wire/message_debug.h"

using namespace vantoria_core;
using namespace vantoria_core::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input(data, size);

  auto choice = decode_transport_choice(input);
  if (choice.ok() && encode_transport_choice(*choice).size() > size) std::abort();

  auto decoded = decode_message_and_rest(input);
  if (!decoded.ok()) return 0;
  if (decoded->rest.size() > size) std::abort();

  const Bytes first = encode_message(decoded->message);
  auto again = decode_message(first);
  if (!again.ok()) std::abort();
  if (!(*again == decoded->message)) std::abort();
  if (encode_message(*again) != first) std::abort();

  // The log renderer sees the same peer-controlled values.
  if (debug_string(decoded->message).empty()) std::abort();
  return 0;
}
