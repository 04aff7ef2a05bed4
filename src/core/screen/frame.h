#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/error/result.h"
#include "core/sync/queue.h"
#include "core/wire/message.h"

namespace vantoria_core::screen {

// Pixel memory from calloc: a new picture comes zeroed from the system, page by page as it is
// first touched, so a huge screen costs nothing until it is painted. Bytes that resize() adds
// are left as they are (zero in new memory; old contents within the capacity): every writer
// fills what it grows.
template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    void* memory = std::calloc(n, sizeof(T));
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, size_t) noexcept { std::free(memory); }
  template <class U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};
using PixelBytes = std::vector<uint8_t, ZeroedAllocator<uint8_t>>;

// One picture: 4 bytes per pixel (blue, green, red, alpha), rows top to bottom, width * 4 bytes
// per row without padding. data.size() == width * height * 4 always holds.
struct Frame {
  PixelBytes data;
  uint32_t width = 0;
  uint32_t height = 0;
};

// width * height * 4 in 64-bit arithmetic.
inline uint64_t frame_byte_len(uint32_t width, uint32_t height) {
  return uint64_t{width} * uint64_t{height} * 4;
}

// Where a picture may differ from the one its source published before it: rectangles that may
// overlap and reach past the picture's edges. None when the source cannot tell, and then every
// tile is compared. Never sent: only a hint that saves comparing tiles nothing was drawn on.
using ChangedAreas = std::optional<std::vector<wire::Rect>>;

// The latest-frame mailbox between a capture source and the screen stream. Shared through
// std::shared_ptr: the stream and the running source each hold a reference. Producers never
// wait and never queue: a new frame replaces one that was not taken yet. The lock is held only
// to move a frame in or out.
struct FrameSlot {
  // Notify-one: a queue with room for one signal, so one signal given while nobody waits is
  // kept for the next wait and further ones are dropped.
  sync::Channel<bool> wake = sync::make_channel<bool>(1);
  std::mutex frame_lock;
  std::optional<Frame> frame;  // newest frame not yet taken
  ChangedAreas changed;        // where `frame` may differ from the last frame taken
  std::vector<Frame> spare;    // frames done with, for the source to fill again (a few at most)
  std::atomic<bool> closed{false};  // only ever set

  // Ready while a signal is stored (for sync::wait_any).
  sync::WaitTarget wait_target() const { return wake.rx.wait_target(); }
};

std::shared_ptr<FrameSlot> make_frame_slot();

// Any thread. Replaces a frame still waiting, then signals once. Frames published after
// close_slot are stored and never taken. `changed` says where the frame may differ from the one
// the source published before; over a replaced frame, which the stream never saw, both count.
void publish_frame(FrameSlot& slot, Frame frame, ChangedAreas changed = std::nullopt);

// Frames nobody needs any more go back to the source, which fills them again instead of
// allocating (and zero-filling) a new picture every time.
void recycle_frame(FrameSlot& slot, Frame frame);
// A frame to fill, when one came back; its pixels are those of some earlier picture.
std::optional<Frame> take_spare_frame(FrameSlot& slot);

// Sets `closed`, then signals once so a waiting next_frame returns at once.
void close_slot(FrameSlot& slot);

inline bool slot_closed(const FrameSlot& slot) {
  return slot.closed.load(std::memory_order_acquire);
}

// The newest frame, waiting for one if needed; none once the slot is closed (a frame still
// stored then is not delivered). Only the stream calls it.
asio::awaitable<std::optional<Frame>> next_frame(FrameSlot& slot);

// The parts of next_frame, for a caller that waits on several sources at once with
// sync::wait_any: take the frame without waiting, and take the stored signal after a wake-up.
// A signal only says "look again"; it never carries the frame, so none can be lost.
// With `changed`, also where the frame may differ from the frame taken before it.
std::optional<Frame> try_take_frame(FrameSlot& slot, ChangedAreas* changed = nullptr);
bool take_signal(FrameSlot& slot);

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
