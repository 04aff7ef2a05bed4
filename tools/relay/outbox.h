#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "core/bytes.h"
#include "core/wire/frame.h"

namespace vantoria_relay {

// The frames waiting for one connection's writer, as payloads. Frames relayed from its peer are
// let in only while the memory they hold stays within one largest frame: a peer that sends faster
// than this connection reads waits for room, and so is held back by its own connection.
class Outbox {
 public:
  static constexpr size_t kMaxHeld = vantoria_core::wire::kMaxFramePayload;

  // Whether a relayed frame may be queued now: an empty outbox takes any legal frame.
  bool has_room(const vantoria_core::Bytes& payload) const {
    return frames_.empty() || held_ + payload.capacity() <= kMaxHeld;
  }
  // Queues whatever the room: the relay's own answers are short and few.
  void push(vantoria_core::Bytes payload) {
    held_ += payload.capacity();
    frames_.push_back(std::move(payload));
  }
  std::optional<vantoria_core::Bytes> take() {
    if (frames_.empty()) return std::nullopt;
    vantoria_core::Bytes payload = std::move(frames_.front());
    frames_.pop_front();
    held_ -= payload.capacity();
    return payload;
  }
  bool empty() const { return frames_.empty(); }
  // The memory the queued frames hold, which can be more than their length.
  size_t held() const { return held_; }
  // Drops every frame and the queue's own blocks.
  void release() {
    std::deque<vantoria_core::Bytes>().swap(frames_);
    held_ = 0;
  }

 private:
  std::deque<vantoria_core::Bytes> frames_;
  size_t held_ = 0;
};

}  // namespace vantoria_relay
