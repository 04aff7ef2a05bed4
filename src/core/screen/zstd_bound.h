#pragma once
// A cheap, exact "no" to the question "would zstd level 1 pack these bytes within a limit?",
// so the tile encoder can skip a compression whose output it would throw away.

#include <cstddef>

#include "core/bytes.h"

namespace vantoria_core::screen {

// True only when a one-shot level-1 zstd frame of `raw` is certainly longer than `limit` bytes.
// False when that is not certain (the caller then compresses), when the bytes do not look
// worth the check, and when the linked zstd is not one whose behaviour the check relies on.
bool zstd_certainly_longer_than(ByteView raw, size_t limit);

}  // namespace vantoria_core::screen
