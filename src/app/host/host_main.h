#pragma once

#include <chrono>

#include <asio/awaitable.hpp>

#include "app/host/host_shared.h"
#include "core/error/chain.h"
#include "core/sync/queue.h"

namespace vantoria_app::host {

inline constexpr std::chrono::seconds kFirstRetryDelay{1};
inline constexpr std::chrono::seconds kLongestRetryDelay{30};
inline constexpr std::chrono::seconds kLongestBadPasswordPause{60};
// How long the server may take to answer Register before the connection counts as lost.
inline constexpr std::chrono::seconds kRegisteredDeadline{30};
// How long the Unpair after a session may take; a connection that cannot take it is lost.
inline constexpr std::chrono::seconds kUnpairDeadline{5};

// The client side's long-lived task: registers at the relay under the device ID, shows the ID
// and the access password, serves one session at a time and reconnects after every loss. Returns
// only when reconnecting cannot help (identity refused, ID taken over, protocol version or server
// key mismatch), after publishing Offline with a zero retry delay. The command task it starts
// runs on until the command queue closes.
asio::awaitable<vantoria_core::AppResult<void>> host_main_task(
    HostConfig config, StatusSender status_tx, vantoria_core::sync::Receiver<HostCommand> commands);
// The same with the sessions' file transfers kept in `transfers`, which the client window shows.
asio::awaitable<vantoria_core::AppResult<void>> host_main_task(
    HostConfig config, StatusSender status_tx, vantoria_core::sync::Receiver<HostCommand> commands,
    vantoria_core::transfer::RowsHandle transfers);
// The same with the pauses going through `sleep` and another deadline for Registered.
asio::awaitable<vantoria_core::AppResult<void>> host_main_task(
    HostConfig config, StatusSender status_tx, vantoria_core::sync::Receiver<HostCommand> commands,
    SleepFn sleep, std::chrono::nanoseconds registered_deadline = kRegisteredDeadline);

// Whether a failed relay attempt ends the task.
bool is_fatal_relay_error(const vantoria_core::ChainError& error);

// The pause after `count` wrong passwords in a row: 2, 4, 8, 16, 32, then 60 s.
std::chrono::seconds bad_password_pause(uint32_t count);
// The delay after `current`: doubled, at most 30 s.
std::chrono::seconds next_retry_delay(std::chrono::seconds current);

}  // namespace vantoria_app::host
