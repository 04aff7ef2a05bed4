#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "app/host/host_shared.h"
#include "app/relay/relay_connection.h"
#include "core/error/result.h"
#include "core/session/transport.h"
#include "core/wire/relay_message.h"

namespace vantoria_app::host {

using PasswordKey = std::span<const uint8_t, 32>;

// One session from the pairing to the end of its loop, on the relay road: the direct link is
// declined (an empty candidate list when the server offered it), the technician's transport
// choice is read, the handshake runs as the host with the access password's key, and the loop
// runs. Success: a session was authenticated and its loop has returned. Every error means that
// no loop ran; BadPassword when the technician's password was wrong.
asio::awaitable<vantoria_core::Status> host_session_start(
    const asio::ip::tcp::endpoint& server_addr, relay::RelayConnection& relay, const HostConfig& config,
    HostShared& shared, const StatusSender& status, PasswordKey password_key,
    const std::optional<vantoria_core::wire::P2pTicket>& ticket);

// The part after the direct-link decision, over any carrier the caller keeps: reads the
// technician's choice from `relay_carrier` (a direct choice without a prepared link is refused
// with Unexpected), then the handshake and the loop over that same carrier.
asio::awaitable<vantoria_core::Status> host_session_over_relay(
    vantoria_core::session::FrameTransport& relay_carrier, const HostConfig& config,
    HostShared& shared, const StatusSender& status, PasswordKey password_key);

}  // namespace vantoria_app::host
