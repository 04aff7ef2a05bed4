#pragma once

#include <csignal>
#include <functional>
#include <string>

#include <asio/awaitable.hpp>

#include "app/config/host_status.h"
#include "core/error/chain.h"
#include "core/sync/queue.h"
#include "core/sync/watch.h"

namespace vantoria_app::main {

// The client side's main task as the runner starts it: the configuration, the sending end of the
// status channel and the receiving end of the command queue. Whoever binds the real task also
// supplies its shared transfer list (the runner never looks at it).
using HostTask = std::function<asio::awaitable<vantoria_core::AppResult<void>>(
    config::HostConfig, vantoria_core::sync::WatchSender<config::HostStatus>,
    vantoria_core::sync::Receiver<config::HostCommand>)>;

// Where the runner's console lines go and which signal counts as Ctrl+C.
// How long Ctrl+C during a session waits for it to end with Bye before the program exits.
inline constexpr std::chrono::seconds kInterruptedSessionEndWait{5};

struct RunnerConsole {
  int interrupt_signal = SIGINT;
  std::function<void(const std::string&)> print_line;  // empty: a line on standard output
};

// `host --headless` and `host --agent`: builds a multi-threaded runtime and blocks on
// headless_host_main. The runtime is shut down on return, which stops the host task.
vantoria_core::AppResult<void> run_headless_host(config::HostConfig config, HostTask task,
                                                 RunnerConsole console = {});

// Starts the host task, prints each Offline status it publishes, and ends when the task ends
// (with its result) or on Ctrl+C (success).
asio::awaitable<vantoria_core::AppResult<void>> headless_host_main(config::HostConfig config,
                                                                   HostTask task,
                                                                   RunnerConsole console = {});

// "sem ligação com o servidor (...); nova tentativa em Ns", whole seconds truncated.
std::string offline_line(const config::HostStatus::Offline& offline);

}  // namespace vantoria_app::main
