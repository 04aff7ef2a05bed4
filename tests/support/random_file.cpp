#include "support/random_file.h"

#include <cstdint>
#include <fstream>
#include <vector>

#include "core/crypto/primitives.h"
#include "support/window_driving.h"

namespace vantoria_test {

void write_random_file(const std::filesystem::path& path, size_t size) {
  std::vector<uint8_t> bytes(size);
  vantoria_core::crypto::random_bytes(bytes);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string sha256_hex(const std::filesystem::path& path) {
  const std::string line = shell_output("sha256sum '" + path.string() + "' 2>/dev/null");
  const size_t blank = line.find(' ');
  return blank == 64 ? line.substr(0, 64) : std::string();
}

}  // namespace vantoria_test
