#pragma once
// `connect --headless`: one support session without a window, reported on the console.

#include <cstdint>
#include <optional>

#include <asio/awaitable.hpp>

#include "app/config/host_config.h"
#include "app/technician/connect.h"
#include "app/technician/display.h"
#include "core/error/chain.h"

namespace vantoria_app::technician {

inline constexpr std::chrono::seconds kHeadlessPingInterval{1};

// Makes the command queue (capacity 1, kept open until the attempt returns) and the run's own
// picture record, then runs technician_connect with them. `display` and `commands` of `params`
// are replaced. Lines go through `print_line` (empty: standard output). With `end_on_interrupt`,
// the first Ctrl+C queues CloseSession: the session ends with Bye and the link is closed.
asio::awaitable<vantoria_core::AppResult<void>> technician_headless_task(ConnectParams params,
                                                                         PrintLine print_line = {},
                                                                         bool end_on_interrupt = false);

// Start-up's entry: the run's inputs from the relay settings, the target and --pings, then the
// task on a multi-threaded runtime until it returns.
vantoria_core::AppResult<void> run_headless_connect(const config::ConnectConfig& config,
                                                    const config::ConnectTarget& target,
                                                    std::optional<uint32_t> pings);

}  // namespace vantoria_app::technician
