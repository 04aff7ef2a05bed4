#include "core/screen/frame.h"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/system_executor.hpp>
#include <asio/use_awaitable.hpp>

namespace vantoria_core::screen {

// A thread-safe channel with room for one signal: a send while a signal is stored is dropped,
// so at most one wake-up waits for the next wait. The bool carries nothing (Asio 1.22 channels
// need a value beside the error code).
struct FrameSlot::Wake {
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
  Channel channel{asio::system_executor(), 1};
};

FrameSlot::FrameSlot() : wake(std::make_unique<Wake>()) {}
FrameSlot::~FrameSlot() = default;

Result<Frame> frame_from_bgra(uint32_t width, uint32_t height, Bytes data) {
  if (data.size() != frame_byte_len(width, height)) {
    return CoreError::malformed();
  }
  return Frame{std::move(data), width, height};
}

std::shared_ptr<FrameSlot> make_frame_slot() { return std::make_shared<FrameSlot>(); }

static void signal(FrameSlot& slot) { slot.wake->channel.try_send(asio::error_code{}, true); }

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

asio::awaitable<void> wait_for_signal(FrameSlot& slot) {
  // Throws when cancelled, so that a cancelled next_frame ends instead of waiting again.
  co_await slot.wake->channel.async_receive(asio::use_awaitable);
}

asio::awaitable<std::optional<Frame>> next_frame(FrameSlot& slot) {
  for (;;) {
    if (slot_closed(slot)) co_return std::nullopt;
    if (auto frame = try_take_frame(slot)) co_return frame;
    co_await wait_for_signal(slot);
  }
}

}  // namespace vantoria_core::screen
