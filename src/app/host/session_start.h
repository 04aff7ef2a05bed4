#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "app/host/host_shared.h"
#include "app/relay/relay_connection.h"
#include "core/error/result.h"
#include "core/session/transport.h"
#include "core/wire/relay_message.h"

namespace vantoria_app::host {

using PasswordKey = std::span<const uint8_t, 32>;

// Why a start that outlived HostConfig::session_start_deadline was given up (inside Io).
inline constexpr std::string_view kSessionStartTimeoutText = "o suporte não concluiu a autenticação a tempo";

// One session from the pairing to the end of its loop: with a ticket the direct link is
// prepared (or declined with --no-p2p) and the technician's punches are answered until its
// transport choice arrives; then either its QUIC connection is accepted on the punched socket
// within 8 s or the relay carries the session. The handshake runs as the host with the access
// password's key, then the loop. Everything before the loop must end within the config's
// session_start_deadline, else Io with kSessionStartTimeoutText. Success: a session was authenticated and its loop has
// returned. Every error means that no loop ran; BadPassword when the technician's password was
// wrong; Closed or Server when the technician left or the server refused during the preparation.
// `unattended_seen` is the count of fixed-password changes when that password was made: a
// change since (found in the vault once more after the handshake) refuses the technician with
// BadPassword, because the password it used has been withdrawn.
asio::awaitable<vantoria_core::Status> host_session_start(
    const asio::ip::tcp::endpoint& server_addr, relay::RelayConnection& relay, const HostConfig& config,
    HostShared& shared, const StatusSender& status, PasswordKey password_key,
    const std::optional<vantoria_core::wire::P2pTicket>& ticket, uint64_t unattended_seen);

// The part after the direct-link decision, over any carrier the caller keeps: reads the
// technician's choice from `relay_carrier` (a direct choice without a prepared link is refused
// with Unexpected), then the handshake and the loop over that same carrier.
asio::awaitable<vantoria_core::Status> host_session_over_relay(
    vantoria_core::session::FrameTransport& relay_carrier, const HostConfig& config,
    HostShared& shared, const StatusSender& status, PasswordKey password_key, uint64_t unattended_seen);

}  // namespace vantoria_app::host
