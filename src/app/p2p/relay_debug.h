#pragma once

#include <string>

#include "core/error/debug_writer.h"
#include "core/wire/relay_message.h"

namespace vantoria_app::p2p {

// The diagnostic rendering of a server message for the log: "PeerGone", "Error(TargetBusy)",
// "Relay([1, 2])", "PeerConnected { p2p: Some(P2pTicket { ... }) }"; one line unless asked.
std::string relay_message_debug(const vantoria_core::wire::RelayMessage& message,
                                vantoria_core::DebugForm form = vantoria_core::DebugForm::OneLine);

}  // namespace vantoria_app::p2p
