#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vantoria_core::wire {

// An IPv4 or IPv6 address with a port, as it crosses the wire. IPv6 flow information and scope
// are not carried.
struct SocketAddr {
  enum class Family : uint8_t { V4, V6 };

  Family family = Family::V4;
  std::array<uint8_t, 16> address{};  // network order; V4 uses the first 4 bytes
  uint16_t port = 0;

  static SocketAddr v4(std::array<uint8_t, 4> octets, uint16_t port);
  static SocketAddr v6(std::array<uint8_t, 16> octets, uint16_t port);

  bool is_v4() const { return family == Family::V4; }
  std::array<uint8_t, 4> v4_octets() const {
    return {address[0], address[1], address[2], address[3]};
  }

  // "10.0.0.1:7000" or "[::1]:7000" (compressed IPv6 form).
  std::string to_string() const;

  bool operator==(const SocketAddr&) const = default;
};

}  // namespace vantoria_core::wire
