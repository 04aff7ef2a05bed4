#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantoria_core::crypto {

// Fixed-size key material that is overwritten with zeros when it is dropped or moved from.
// Copies are explicit (`clone`) so that a secret is never duplicated by accident.
template <std::size_t N>
class Secret {
 public:
  static constexpr std::size_t kSize = N;

  Secret() { bytes_.fill(0); }
  explicit Secret(std::span<const uint8_t, N> from) { std::copy(from.begin(), from.end(), bytes_.begin()); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept {
    bytes_ = other.bytes_;
    other.wipe();
  }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.wipe();
    }
    return *this;
  }
  ~Secret() { wipe(); }

  Secret clone() const { return Secret(view()); }
  void wipe() { sodium_memzero(bytes_.data(), N); }

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  std::span<uint8_t, N> span() { return std::span<uint8_t, N>(bytes_); }
  std::span<const uint8_t, N> view() const { return std::span<const uint8_t, N>(bytes_); }
  static constexpr std::size_t size() { return N; }

 private:
  std::array<uint8_t, N> bytes_;
};

using SecretKey = Secret<32>;

}  // namespace vantoria_core::crypto
