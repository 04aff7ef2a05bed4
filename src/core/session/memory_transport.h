#pragma once

#include <memory>

#include "core/session/transport.h"

namespace vantoria_core::session {

// Two connected in-process frame carriers, for tests and benchmarks. Frames reach the other end
// whole and in order; sending never waits. When one end is closed or dropped, the other end
// still receives what was already sent, then Closed; its sends fail with Closed at once.
struct MemoryTransportPair {
  std::unique_ptr<FrameTransport> first;
  std::unique_ptr<FrameTransport> second;
};

MemoryTransportPair make_memory_transport_pair();

// Closes one end made by make_memory_transport_pair, as dropping it would (the peer left).
void close_memory_transport(FrameTransport& end);

}  // namespace vantoria_core::session
