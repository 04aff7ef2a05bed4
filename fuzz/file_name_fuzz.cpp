// File names come from the peer (FileStart, rename and new-folder requests): whatever the bytes,
// the cleaned name is one valid UTF-8 component of at most 255 bytes that no path can be built
// from.
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/files/names.h"
#include "core/wire/utf8.h"

using namespace vantoria_core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name = files::sanitize_file_name(std::string_view(reinterpret_cast<const char*>(data), size));
  if (name.empty() || name.size() > files::kNameMax) std::abort();
  if (!wire::is_valid_utf8(name)) std::abort();
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) std::abort();
  if (name == "." || name == "..") std::abort();
  return 0;
}
