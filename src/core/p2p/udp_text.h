#pragma once

#include <string>

#include <asio/ip/udp.hpp>

namespace vantoria_core::p2p {

// "10.0.0.1:7000" or "[::1]:7000", as the log lines show addresses.
std::string udp_endpoint_text(const asio::ip::udp::endpoint& endpoint);

}  // namespace vantoria_core::p2p
