// Recordings come from anywhere: a record payload must decode or be refused, never crash, and
// what decodes must survive a round trip.
#include <cstdlib>

#include "core/recording/format.h"

using namespace vantoria_core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto decoded = recording::decode_rec_payload(ByteView(data, size));
  if (!decoded.ok()) return 0;
  const Bytes again = recording::encode_rec_payload(*decoded);
  auto redecoded = recording::decode_rec_payload(again);
  if (!redecoded.ok() || !(*redecoded == *decoded)) std::abort();
  return 0;
}
