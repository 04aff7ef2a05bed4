#pragma once
// Latest-value channel: one sender publishes, any number of receivers read the newest value
// and can wait for a change. Every publish replaces the value and wakes every receiver, also
// when the new value equals the old one. Publishing never fails: with no receiver left the
// value is simply stored. The channel closes for its receivers when the sender is gone; the
// last value stays readable.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "core/sync/wait.h"

namespace vantoria_core::sync {

namespace detail {

template <typename T>
class WatchState final : public StateBase {
 public:
  explicit WatchState(T initial) : value_(std::move(initial)) {}

  bool ready_locked(Want, uint64_t seen) const override {
    return version_ != seen || !sender_alive_;
  }

  template <typename Modify>
  void modify(Modify&& modify) {
    std::unique_lock<std::mutex> lock(mutex);
    modify(value_);
    ++version_;
    wake_all_and_unlock(lock, Want::Readable);
  }

  void release_sender() {
    std::unique_lock<std::mutex> lock(mutex);
    sender_alive_ = false;
    wake_all_and_unlock(lock, Want::Readable);
  }

  T value() {
    std::lock_guard<std::mutex> lock(mutex);
    return value_;
  }
  uint64_t version() {
    std::lock_guard<std::mutex> lock(mutex);
    return version_;
  }
  T value_and_version(uint64_t& version) {
    std::lock_guard<std::mutex> lock(mutex);
    version = version_;
    return value_;
  }
  bool sender_alive() {
    std::lock_guard<std::mutex> lock(mutex);
    return sender_alive_;
  }

  // 1: a change newer than `seen` (now marked seen); 0: closed; -1: nothing yet.
  int take_change(uint64_t& seen) {
    std::lock_guard<std::mutex> lock(mutex);
    return take_change_locked(seen);
  }
  bool blocking_take_change(uint64_t& seen) {
    std::unique_lock<std::mutex> lock(mutex);
    block_until_ready(lock, Want::Readable, seen);
    return take_change_locked(seen) == 1;
  }

 private:
  int take_change_locked(uint64_t& seen) {
    if (version_ != seen) {
      seen = version_;
      return 1;
    }
    return sender_alive_ ? -1 : 0;
  }

  T value_;
  uint64_t version_ = 0;
  bool sender_alive_ = true;
};

}  // namespace detail

template <typename T>
class WatchReceiver;

// Publishing end. Move-only; share it through a record when several tasks publish.
// Its operations are safe from any thread.
template <typename T>
class WatchSender {
 public:
  WatchSender() = default;
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    WatchSender moved(std::move(other));
    state_.swap(moved.state_);
    return *this;
  }
  ~WatchSender() { reset(); }

  // Replaces the value and wakes every receiver.
  void send(T value) const {
    if (state_) state_->modify([&](T& current) { current = std::move(value); });
  }
  // Changes the value in place under the channel's lock (keep it short) and wakes every receiver.
  template <typename Modify>
  void modify(Modify&& modify) const {
    if (state_) state_->modify(std::forward<Modify>(modify));
  }
  T get() const { return state_->value(); }
  // A new receiver that has seen the current value.
  WatchReceiver<T> subscribe() const;

  // Gives up the sender now: the channel closes.
  void reset() {
    if (state_) std::exchange(state_, nullptr)->release_sender();
  }
  bool valid() const { return state_ != nullptr; }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
};

// Reading end. Copies are further receivers that start with the same seen version.
template <typename T>
class WatchReceiver {
 public:
  WatchReceiver() = default;
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  // The newest value; does not mark it seen.
  T get() const { return state_->value(); }
  // The newest value, marked seen.
  T get_and_mark_seen() { return state_->value_and_version(seen_); }
  bool has_changed() const { return state_ && state_->version() != seen_; }
  void mark_seen() { seen_ = state_->version(); }
  bool is_closed() const { return !state_ || !state_->sender_alive(); }
  bool valid() const { return state_ != nullptr; }

  // Waits for a value newer than the last seen one and marks it seen: true. False when the
  // sender is gone and nothing new is left. A value published before the call counts at once.
  asio::awaitable<bool> changed() {
    for (;;) {
      int change = state_ ? state_->take_change(seen_) : 0;
      if (change >= 0) co_return change == 1;
      co_await detail::wait_ready(wait_target());
    }
  }

  // Blocking form of changed(), for plain threads.
  bool blocking_changed() { return state_ && state_->blocking_take_change(seen_); }

  // Ready when there is an unseen value or the channel is closed.
  WaitTarget wait_target() const { return {state_, Want::Readable, seen_}; }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
  uint64_t seen_ = 0;
};

template <typename T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
  return WatchReceiver<T>(state_, state_->version());
}

template <typename T>
struct WatchChannel {
  WatchSender<T> tx;
  WatchReceiver<T> rx;
};

// The receiver starts having seen `initial`.
template <typename T>
WatchChannel<T> make_watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(state), WatchReceiver<T>(state, 0)};
}

}  // namespace vantoria_core::sync
