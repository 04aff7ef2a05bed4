#include "core/screen/frame.h"

#include "core/sync/wait.h"

namespace vantoria_core::screen {
namespace {

constexpr size_t kSpareFrames = 2;

// A frame replaces one the stream never saw: what changed since the frame before both is the
// union of both, unless either cannot tell.
ChangedAreas carry_changes(ChangedAreas changed, const ChangedAreas& replaced) {
  if (!changed || !replaced) return std::nullopt;
  changed->insert(changed->end(), replaced->begin(), replaced->end());
  return changed;
}

}  // namespace

std::shared_ptr<FrameSlot> make_frame_slot() { return std::make_shared<FrameSlot>(); }

static void signal(FrameSlot& slot) { slot.wake.tx.try_send(true); }

void publish_frame(FrameSlot& slot, Frame frame, ChangedAreas changed) {
  std::optional<Frame> replaced;
  {
    std::lock_guard lock(slot.frame_lock);
    if (slot.frame) {
      const bool same_size = slot.frame->width == frame.width && slot.frame->height == frame.height;
      changed = same_size ? carry_changes(std::move(changed), slot.changed) : std::nullopt;
    }
    replaced = std::exchange(slot.frame, std::move(frame));
    slot.changed = std::move(changed);
  }
  // The frame the stream had no time for is filled again by the source.
  if (replaced) recycle_frame(slot, std::move(*replaced));
  signal(slot);
}

void recycle_frame(FrameSlot& slot, Frame frame) {
  if (frame.data.empty()) return;
  std::lock_guard lock(slot.frame_lock);
  if (slot.spare.size() < kSpareFrames) slot.spare.push_back(std::move(frame));
}

std::optional<Frame> take_spare_frame(FrameSlot& slot) {
  std::lock_guard lock(slot.frame_lock);
  if (slot.spare.empty()) return std::nullopt;
  Frame frame = std::move(slot.spare.back());
  slot.spare.pop_back();
  return frame;
}

void close_slot(FrameSlot& slot) {
  slot.closed.store(true, std::memory_order_release);
  signal(slot);
}

std::optional<Frame> try_take_frame(FrameSlot& slot, ChangedAreas* changed) {
  std::lock_guard lock(slot.frame_lock);
  ChangedAreas taken_changes = std::exchange(slot.changed, std::nullopt);
  if (changed != nullptr) *changed = std::move(taken_changes);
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
