#pragma once
// Files of random bytes for transfer tests, and their digests to compare copies by.

#include <cstddef>
#include <filesystem>
#include <string>

namespace vantoria_test {

// Writes `size` random bytes to `path`, replacing it.
void write_random_file(const std::filesystem::path& path, size_t size);

// The file's SHA-256 in hex (sha256sum); empty when it cannot be read.
std::string sha256_hex(const std::filesystem::path& path);

}  // namespace vantoria_test
