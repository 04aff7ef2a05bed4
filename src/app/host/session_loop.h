#pragma once

#include <asio/awaitable.hpp>

#include "app/host/host_shared.h"
#include "core/session/channel.h"
#include "core/wire/message.h"

namespace vantoria_app::host {

inline constexpr size_t kOutgoingQueueCapacity = 16;
inline constexpr size_t kFileQueueCapacity = 8;
inline constexpr size_t kStreamCommandQueueCapacity = 64;
inline constexpr uint64_t kStreamBatchBudget = 262144;
inline constexpr std::chrono::seconds kStreamStopWait{5};

// One authenticated session: streams the screen, injects the technician's input when control
// is allowed, answers pings and sends what every producer queued, until Bye or the end of the
// link. Everything it starts ends by itself once it has returned or been dropped.
// The channel is moved out of `channel` at once.
asio::awaitable<void> host_session_loop(vantoria_core::session::SecureChannel&& channel,
                                        const HostConfig& config, HostShared& shared,
                                        const StatusSender& status, bool direct_link);

}  // namespace vantoria_app::host
