#pragma once
// The support side of a running session: two halves on one task, a send half that alone seals
// and sends and a receive half that alone receives and opens.

#include <chrono>
#include <cstdint>
#include <optional>

#include <asio/awaitable.hpp>

#include "app/technician/call_link.h"
#include "app/technician/display.h"
#include "app/technician/session_command.h"
#include "core/error/chain.h"
#include "core/session/channel.h"

namespace vantoria_app::technician {

inline constexpr size_t kSignalQueueCapacity = 64;
inline constexpr std::chrono::seconds kFullFrameCheckPeriod{1};

// What the receive half hands the send half: acknowledge frame `seq`, or end the session.
struct LoopSignal {
  enum class Kind : uint8_t { Ack, Close };
  Kind kind = Kind::Ack;
  uint64_t seq = 0;
};

struct LoopSettings {
  std::optional<uint32_t> pong_limit;  // end after this many answered Pings
  std::optional<std::chrono::milliseconds> ping_interval;  // none: only the probe is sent
};

// Runs the session to its end. Success: the client said Bye or went away, or this side sent
// Bye (CloseSession, the command queue closed, or the pong limit reached).
asio::awaitable<vantoria_core::AppResult<void>> technician_session_loop(
    vantoria_core::session::SecureChannel channel, LoopSettings settings, SessionDisplay display,
    CommandReceiver commands, CallHandle call);

// Wall-clock milliseconds since 1970; 0 before it.
uint64_t now_millis();

}  // namespace vantoria_app::technician
