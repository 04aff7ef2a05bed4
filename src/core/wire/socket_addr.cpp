#include "core/wire/socket_addr.h"

#include <arpa/inet.h>

namespace vantoria_core::wire {

SocketAddr SocketAddr::v4(std::array<uint8_t, 4> octets, uint16_t port) {
  SocketAddr addr;
  addr.family = Family::V4;
  for (size_t i = 0; i < octets.size(); ++i) addr.address[i] = octets[i];
  addr.port = port;
  return addr;
}

SocketAddr SocketAddr::v6(std::array<uint8_t, 16> octets, uint16_t port) {
  SocketAddr addr;
  addr.family = Family::V6;
  addr.address = octets;
  addr.port = port;
  return addr;
}

std::string SocketAddr::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (is_v4()) {
    inet_ntop(AF_INET, address.data(), text, sizeof text);
    return std::string(text) + ":" + std::to_string(port);
  }
  inet_ntop(AF_INET6, address.data(), text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(port);
}

}  // namespace vantoria_core::wire
