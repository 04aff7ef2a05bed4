#pragma once
// One-shot channel: at most one value, from one sender to one receiver. The receiver learns that
// no value will come when the sender is gone without sending.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/error/result.h"
#include "core/sync/wait.h"

namespace vantoria_core::sync {

namespace detail {

template <typename T>
class OneshotState final : public StateBase {
 public:
  bool ready_locked(Want, uint64_t) const override { return value_.has_value() || done_; }

  bool put(T& value) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!receiver_alive_ || done_) return false;
    value_.emplace(std::move(value));
    done_ = true;
    wake_all_and_unlock(lock, Want::Readable);
    return true;
  }

  void release_sender() {
    std::unique_lock<std::mutex> lock(mutex);
    done_ = true;
    wake_all_and_unlock(lock, Want::Readable);
  }

  std::optional<T> release_receiver() {
    std::lock_guard<std::mutex> lock(mutex);
    receiver_alive_ = false;
    return std::exchange(value_, std::nullopt);
  }

  bool receiver_alive() {
    std::lock_guard<std::mutex> lock(mutex);
    return receiver_alive_;
  }

  Result<T, TryRecvError> take() {
    std::lock_guard<std::mutex> lock(mutex);
    return take_locked();
  }

  Result<T, TryRecvError> blocking_take() {
    std::unique_lock<std::mutex> lock(mutex);
    block_until_ready(lock, Want::Readable, 0);
    return take_locked();
  }

 private:
  Result<T, TryRecvError> take_locked() {
    if (value_) {
      T value = std::move(*value_);
      value_.reset();
      return value;
    }
    return done_ ? TryRecvError::Closed : TryRecvError::Empty;
  }

  std::optional<T> value_;
  bool done_ = false;  // a value was sent or the sender is gone
  bool receiver_alive_ = true;
};

}  // namespace detail

template <typename T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    OneshotSender moved(std::move(other));
    state_.swap(moved.state_);
    return *this;
  }
  ~OneshotSender() { reset(); }

  // Sends the value and gives up the sender. False when the receiver is gone or a value was
  // sent already (the value is dropped).
  bool send(T value) {
    if (!state_) return false;
    bool sent = state_->put(value);
    reset();
    return sent;
  }

  void reset() {
    if (state_) std::exchange(state_, nullptr)->release_sender();
  }
  bool valid() const { return state_ != nullptr; }
  bool is_closed() const { return !state_ || !state_->receiver_alive(); }

 private:
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    OneshotReceiver moved(std::move(other));
    state_.swap(moved.state_);
    return *this;
  }
  ~OneshotReceiver() { reset(); }

  // The value; nullopt when the sender went without sending (or the value was taken).
  asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      auto value = try_recv();
      if (value) co_return std::move(*value);
      if (value.error() == TryRecvError::Closed) co_return std::nullopt;
      co_await detail::wait_ready(wait_target());
    }
  }

  // For polling, e.g. once per drawn frame.
  Result<T, TryRecvError> try_recv() {
    if (!state_) return TryRecvError::Closed;
    return state_->take();
  }

  std::optional<T> blocking_recv() {
    if (!state_) return std::nullopt;
    auto value = state_->blocking_take();
    if (!value) return std::nullopt;
    return std::move(*value);
  }

  // Gives up the receiver: a later send fails.
  void reset() {
    if (state_) std::exchange(state_, nullptr)->release_receiver();
  }
  bool valid() const { return state_ != nullptr; }

  WaitTarget wait_target() const { return {state_, Want::Readable, 0}; }

 private:
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
struct OneshotChannel {
  OneshotSender<T> tx;
  OneshotReceiver<T> rx;
};

template <typename T>
OneshotChannel<T> make_oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace vantoria_core::sync
