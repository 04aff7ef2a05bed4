#include "core/screen/frame.h"

#include "core/sync/wait.h"

namespace vantoria_core::screen {

Result<Frame> frame_from_bgra(uint32_t width, uint32_t height, Bytes data) {
  if (data.size() != frame_byte_len(width, height)) {
    return CoreError::malformed();
  }
  return Frame{std::move(data), width, height};
}

std::shared_ptr<FrameSlot> make_frame_slot() { return std::make_shared<FrameSlot>(); }

static void signal(FrameSlot& slot) { slot.wake.tx.try_send(true); }

void publish_frame(FrameSlot& slot, Frame frame) {
  std::optional<Frame> replaced;
  {
    std::lock_guard lock(slot.frame_lock);
    replaced = std::exchange(slot.frame, std::move(frame));
  }
  // The frame the stream had no time for is freed outside the lock.
  replaced.reset();
  signal(slot);
}

void close_slot(FrameSlot& slot) {
  slot.closed.store(true, std::memory_order_release);
  signal(slot);
}

std::optional<Frame> try_take_frame(FrameSlot& slot) {
  std::lock_guard lock(slot.frame_lock);
  return std::exchange(slot.frame, std::nullopt);
}

bool take_signal(FrameSlot& slot) { return slot.wake.rx.try_recv().ok(); }

asio::awaitable<std::optional<Frame>> next_frame(FrameSlot& slot) {
  for (;;) {
    if (slot_closed(slot)) co_return std::nullopt;
    if (auto frame = try_take_frame(slot)) co_return frame;
    co_await sync::wait_any(slot);
    take_signal(slot);
  }
}

}  // namespace vantoria_core::screen
