// Sealed-frame open on arbitrary frames, and on genuine frames with one byte changed: never
// crashes, never accepts a changed frame, and moves the counter only on acceptance.
#include <cstdlib>

#include "core/session/cipher.h"

namespace {

std::array<uint8_t, 32> fuzz_key() {
  std::array<uint8_t, 32> key;
  key.fill(0x42);
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantoria_core;
  using namespace vantoria_core::session;
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ByteView input(data + 1, size - 1);

  if (mode % 2 == 0) {
    SessionCipher receiver(fuzz_key(), mode);
    auto opened = open_message(receiver, input);
    if (opened.ok() && receiver.counter == mode) std::abort();
    if (!opened.ok() && receiver.counter != mode) std::abort();
    return 0;
  }

  // Seal the input, change one byte chosen by the input, and open.
  SessionCipher sender(fuzz_key()), receiver(fuzz_key());
  auto frame = seal_message(sender, input);
  if (!frame.ok()) std::abort();
  Bytes changed = *frame;
  const size_t at = (size_t{mode} * 131 + input.size()) % changed.size();
  changed[at] ^= static_cast<uint8_t>(mode | 1);
  auto opened = open_message(receiver, changed);
  if (opened.ok() || receiver.counter != 0) std::abort();
  auto genuine = open_message(receiver, *frame);
  if (!genuine.ok() || !std::equal(genuine->begin(), genuine->end(), input.begin(), input.end())) {
    std::abort();
  }
  return 0;
}
