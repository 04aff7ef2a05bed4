#include "core/wire/socket_addr.h"

#include <arpa/inet.h>

#include <cstdio>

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
  inet_ntop(is_v4() ? AF_INET : AF_INET6, address.data(), text, sizeof text);
  // One formatted write: GCC 12 at -O3 misreads chains of string operator+ as an overflow.
  char out[INET6_ADDRSTRLEN + sizeof "[]:65535"];
  snprintf(out, sizeof out, is_v4() ? "%s:%u" : "[%s]:%u", text, static_cast<unsigned>(port));
  return out;
}

}  // namespace vantoria_core::wire
