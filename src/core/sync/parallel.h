#pragma once
// The data-parallel worker pool: runs body(0) ... body(count - 1) over a few threads and returns
// when all have run. Its threads sleep between jobs instead of spinning: the screen stream calls
// it sixty times a second with a few milliseconds of work, and a pool that spins while it waits
// for the next frame burns the customer's CPU for nothing.

#include <cstddef>
#include <functional>

namespace vantoria_core::sync {

// The calling thread takes part. Calls from several threads at once take turns. `body` must not
// throw.
void parallel_for(size_t count, const std::function<void(size_t)>& body);

}  // namespace vantoria_core::sync
