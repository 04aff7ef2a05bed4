#include "core/memory/heap.h"

#include <malloc.h>

namespace vantoria_core::memory {

namespace {

// Above the largest frame (4 MiB) so that frames always come from the heap; whole screen
// pictures (8 MiB at 1920x1080) are kept by their owners and reused already.
constexpr int kMapThreshold = 8 * 1024 * 1024;
// What the heap may hold free at its top before it is given back.
constexpr int kTrimThreshold = 64 * 1024 * 1024;

}  // namespace

void keep_freed_buffers() {
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace vantoria_core::memory
