#pragma once

#include <chrono>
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

// For a client window that closed: when a session runs, asks the host task to end it with Bye
// and waits until the status has left InSession (or the task has ended), at most `limit`, so
// that the technician learns the end before the runtime stops. From a plain thread; false when
// the session had not ended in time.
bool end_session_before_exit(vantoria_core::sync::WatchReceiver<HostStatus> status,
                             const vantoria_core::sync::Sender<HostCommand>& commands,
                             std::chrono::milliseconds limit);

// Tells the technician once per session that the desktop refuses the injected input.
asio::awaitable<void> forward_input_blocked(vantoria_core::sync::WatchReceiver<bool> injection_blocked,
                                            MessageSender outgoing);

}  // namespace vantoria_app::host
