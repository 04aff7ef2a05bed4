#pragma once
// The support side's connect task: relay, pairing, the choice of link, the handshake in the
// technician role, then the session loop.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app/p2p/direct_link.h"
#include "app/technician/call_link.h"
#include "app/technician/display.h"
#include "app/technician/session_command.h"
#include "core/error/chain.h"
#include "core/id/device_id.h"
#include "core/wire/relay_message.h"

namespace vantoria_app::relay {
class RelayConnection;
}

namespace vantoria_app::technician {

// Everything one connection attempt needs; the task owns it for its whole life.
struct ConnectParams {
  std::string server;                                 // relay address, host:port
  std::optional<std::array<uint8_t, 32>> server_key;  // relay key to pin
  bool no_p2p = false;
  vantoria_core::id::DeviceId target;  // also salts the password key
  std::string password;                // as typed; wiped when the task ends
  CallHandle call;
  std::optional<uint32_t> pong_limit;
  std::optional<std::chrono::milliseconds> ping_interval;
  SessionDisplay display;
  CommandReceiver commands;
  // From the pairing to the end of the handshake; past it the attempt fails with Io and
  // kSessionStartTimeoutText.
  std::chrono::milliseconds session_start_deadline = std::chrono::seconds(30);
};

inline constexpr std::string_view kSessionStartTimeoutText = "o cliente não concluiu a autenticação a tempo";

// One attempt, never retried. Success means the session loop ended normally; every failure
// carries its chain of context texts.
asio::awaitable<vantoria_core::AppResult<void>> technician_connect(ConnectParams params);

// The link the session takes, once the pairing is made: the punched socket and the address
// the client confirmed from, or nothing for the relay. Without a ticket nothing is sent; with
// --no-p2p the offer is declined; otherwise the link is prepared and punched for at most 2.5 s.
// Fails only when the client left or the server refused during the preparation.
asio::awaitable<vantoria_core::Result<std::optional<p2p::DirectPath>>> choose_link(
    relay::RelayConnection& relay, const std::optional<vantoria_core::wire::P2pTicket>& ticket, bool no_p2p);

// The text of a relay refusal.
std::string relay_error_string(vantoria_core::wire::RelayErrorCode code);

}  // namespace vantoria_app::technician
