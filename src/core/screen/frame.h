#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/error/result.h"

namespace vantoria_core::screen {

// One picture: 4 bytes per pixel (blue, green, red, alpha), rows top to bottom, width * 4 bytes
// per row without padding. data.size() == width * height * 4 always holds.
struct Frame {
  Bytes data;
  uint32_t width = 0;
  uint32_t height = 0;
};

// width * height * 4 in 64-bit arithmetic.
inline uint64_t frame_byte_len(uint32_t width, uint32_t height) {
  return uint64_t{width} * uint64_t{height} * 4;
}

// Takes over `data`; Malformed (and the bytes are dropped) unless its length fits the size.
Result<Frame> frame_from_bgra(uint32_t width, uint32_t height, Bytes data);

// The latest-frame mailbox between a capture source and the screen stream. Shared through
// std::shared_ptr: the stream and the running source each hold a reference. Producers never
// wait and never queue: a new frame replaces one that was not taken yet. The lock is held only
// to move a frame in or out.
struct FrameSlot {
  FrameSlot();
  ~FrameSlot();
  FrameSlot(const FrameSlot&) = delete;
  FrameSlot& operator=(const FrameSlot&) = delete;

  struct Wake;                // notify-one; one signal given while nobody waits is kept
  std::unique_ptr<Wake> wake;
  std::mutex frame_lock;
  std::optional<Frame> frame;  // newest frame not yet taken
  std::atomic<bool> closed{false};  // only ever set
};

std::shared_ptr<FrameSlot> make_frame_slot();

// Any thread. Replaces a frame still waiting, then signals once. Frames published after
// close_slot are stored and never taken.
void publish_frame(FrameSlot& slot, Frame frame);

// Sets `closed`, then signals once so a waiting next_frame returns at once.
void close_slot(FrameSlot& slot);

inline bool slot_closed(const FrameSlot& slot) {
  return slot.closed.load(std::memory_order_acquire);
}

// The newest frame, waiting for one if needed; none once the slot is closed (a frame still
// stored then is not delivered). Only the stream calls it.
asio::awaitable<std::optional<Frame>> next_frame(FrameSlot& slot);

// The two halves of next_frame, for a caller that waits on several sources at once: take
// without waiting, and wait for the next signal (returns at once when one is stored). A cancelled
// wait may swallow a signal but never a frame, so take again after any wake-up.
std::optional<Frame> try_take_frame(FrameSlot& slot);
asio::awaitable<void> wait_for_signal(FrameSlot& slot);

// A running screen source. stop() is called exactly once, after the slot was closed; how long it
// waits for the source's thread is each source's own business.
class CaptureHandle {
 public:
  virtual ~CaptureHandle() = default;
  virtual void stop() = 0;
};

// A screen source chosen but not started. start() is called at most once; the back end is spent
// afterwards whatever the outcome. On success the source publishes into `slot` (keeping its own
// reference) until stopped or until it sees the slot closed; on failure nothing runs.
class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;
  virtual Result<std::unique_ptr<CaptureHandle>> start(std::shared_ptr<FrameSlot> slot) = 0;
};

// Makes a new back end for each session; shared and called from any thread.
using CaptureFactory = std::function<Result<std::unique_ptr<CaptureBackend>>()>;

}  // namespace vantoria_core::screen
