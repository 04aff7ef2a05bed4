#pragma once
// Whole files as text, for tests that make and check small files.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vantoria_test {

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vantoria_test
