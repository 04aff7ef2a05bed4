#pragma once

// Process-wide settings of the C library's allocator.
namespace vantoria_core::memory {

// Keeps freed large buffers in the heap for reuse. Session frames and tile batches of hundreds of
// kilobytes are allocated and freed many times a second; with glibc's defaults each one is
// mapped fresh, or the heap is given back after it, so every frame pays for new pages (faults,
// zeroing, TLB flushes). Call once at start, before other threads run.
void keep_freed_buffers();

}  // namespace vantoria_core::memory
