#pragma once

#include <string>

#include "core/wire/relay_message.h"

namespace vantoria_app::p2p {

// The diagnostic rendering of a server message for the log: "PeerGone",
// "Error { code: TargetBusy }", "PeerConnected { p2p: Some(P2pTicket { ... }) }".
std::string relay_message_debug(const vantoria_core::wire::RelayMessage& message);

}  // namespace vantoria_app::p2p
