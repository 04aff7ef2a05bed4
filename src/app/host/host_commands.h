#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "app/host/host_shared.h"
#include "core/sync/queue.h"
#include "core/sync/watch.h"

namespace vantoria_app::host {

inline constexpr std::chrono::seconds kEndGuardDelay{5};

// Applies the client window's commands one at a time until the command queue closes.
asio::awaitable<void> host_ui_commands(vantoria_core::sync::Receiver<HostCommand> commands,
                                       HostSharedHandle shared);

// After 5 s, drops session `session` if it is still the current one and still running.
asio::awaitable<void> host_end_guard(HostSharedHandle shared, uint64_t session);

// Tells the technician once per session that the desktop refuses the injected input.
asio::awaitable<void> forward_input_blocked(vantoria_core::sync::WatchReceiver<bool> injection_blocked,
                                            MessageSender outgoing);

}  // namespace vantoria_app::host
