#include "core/p2p/udp_text.h"

namespace vantoria_core::p2p {

std::string udp_endpoint_text(const asio::ip::udp::endpoint& endpoint) {
  const std::string host = endpoint.address().to_string();
  const std::string port = std::to_string(endpoint.port());
  if (endpoint.address().is_v6()) return "[" + host + "]:" + port;
  return host + ":" + port;
}

}  // namespace vantoria_core::p2p
