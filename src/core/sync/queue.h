#pragma once
// First-in first-out queues between tasks and threads: bounded (senders wait for room) and
// unbounded (sending never waits). Many senders, one receiver.
//
// Closing rules:
// - the queue is closed for the receiver once every sender is gone and nothing is left in it;
//   what was queued before the last sender went is still received;
// - once the receiver is gone, every send fails and what was queued is dropped.
//
// Async ends are for coroutines on any executor; blocking ends are for plain threads (never call
// them on an async runtime thread). Every async wait honours cancellation: it then throws
// asio::system_error(operation_aborted), and a cancelled receive or send takes or puts nothing.

#include <cassert>
#include <chrono>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/error/result.h"
#include "core/sync/wait.h"

namespace vantoria_core::sync {

namespace detail {

template <typename T>
class QueueState final : public StateBase {
 public:
  explicit QueueState(size_t capacity) : capacity_(capacity) {}

  bool ready_locked(Want want, uint64_t) const override {
    if (want == Want::Readable) return !items_.empty() || senders_ == 0;
    return !receiver_alive_ || items_.size() < capacity_;
  }

  // Moves `value` in only when it is sent.
  SendStatus try_push(T& value) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!receiver_alive_) return SendStatus::Closed;
    if (items_.size() >= capacity_) return SendStatus::Full;
    items_.push_back(std::move(value));
    wake_all_and_unlock(lock, Want::Readable);
    return SendStatus::Sent;
  }

  bool blocking_push(T& value) {
    std::unique_lock<std::mutex> lock(mutex);
    block_until_ready(lock, Want::Writable, 0);
    if (!receiver_alive_) return false;
    items_.push_back(std::move(value));
    wake_all_and_unlock(lock, Want::Readable);
    return true;
  }

  // Empty when the deadline passed first.
  Result<T, TryRecvError> blocking_pop_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!block_until_ready_until(lock, Want::Readable, 0, deadline)) return TryRecvError::Empty;
    return pop_locked(lock);
  }

  Result<T, TryRecvError> try_pop() {
    std::unique_lock<std::mutex> lock(mutex);
    return pop_locked(lock);
  }

  std::optional<T> blocking_pop() {
    std::unique_lock<std::mutex> lock(mutex);
    block_until_ready(lock, Want::Readable, 0);
    auto item = pop_locked(lock);
    if (!item) return std::nullopt;
    return std::move(*item);
  }

  void add_sender() {
    std::lock_guard<std::mutex> lock(mutex);
    ++senders_;
  }

  void release_sender() {
    std::unique_lock<std::mutex> lock(mutex);
    if (--senders_ == 0) {
      wake_all_and_unlock(lock, Want::Readable);
    }
  }

  void release_receiver() {
    std::deque<T> dropped;  // destroyed after the lock is released
    std::unique_lock<std::mutex> lock(mutex);
    receiver_alive_ = false;
    dropped.swap(items_);
    wake_all_and_unlock(lock, Want::Writable);
  }

  bool receiver_alive() {
    std::lock_guard<std::mutex> lock(mutex);
    return receiver_alive_;
  }

  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return items_.size();
  }

 private:
  // `lock` holds `mutex`; it is released on the way out when room was made.
  Result<T, TryRecvError> pop_locked(std::unique_lock<std::mutex>& lock) {
    if (items_.empty()) return senders_ == 0 ? TryRecvError::Closed : TryRecvError::Empty;
    T item = std::move(items_.front());
    items_.pop_front();
    if (has_waiters_locked(Want::Writable)) wake_one_and_unlock(lock, Want::Writable);
    return item;
  }

  std::deque<T> items_;
  size_t capacity_;
  size_t senders_ = 1;
  bool receiver_alive_ = true;
};

// Shared parts of both sender kinds: counting, copying, releasing.
template <typename T>
class SenderBase {
 public:
  SenderBase() = default;
  explicit SenderBase(std::shared_ptr<QueueState<T>> state) : state_(std::move(state)) {}
  SenderBase(const SenderBase& other) : state_(other.state_) {
    if (state_) state_->add_sender();
  }
  SenderBase(SenderBase&& other) noexcept : state_(std::move(other.state_)) {}
  SenderBase& operator=(const SenderBase& other) {
    if (this != &other) {
      SenderBase copy(other);
      swap(copy);
    }
    return *this;
  }
  SenderBase& operator=(SenderBase&& other) noexcept {
    SenderBase moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~SenderBase() { reset(); }

  // Gives up this sender now (the queue closes when it was the last one).
  void reset() {
    if (state_) std::exchange(state_, nullptr)->release_sender();
  }
  bool valid() const { return state_ != nullptr; }
  // True when the receiver is gone (or this sender is empty): every send fails.
  bool is_closed() const { return !state_ || !state_->receiver_alive(); }

 protected:
  void swap(SenderBase& other) noexcept { state_.swap(other.state_); }

  std::shared_ptr<QueueState<T>> state_;
};

}  // namespace detail

// Sending end of a bounded queue. Copies are further senders.
template <typename T>
class Sender : public detail::SenderBase<T> {
 public:
  using detail::SenderBase<T>::SenderBase;

  // Waits for room, then queues `value`. False when the receiver is gone (the value is dropped).
  asio::awaitable<bool> send(T value) const {
    for (;;) {
      SendStatus status = try_send_keep(value);
      if (status == SendStatus::Sent) co_return true;
      if (status == SendStatus::Closed) co_return false;
      co_await detail::wait_room(wait_target());
    }
  }

  // Queues `value` only when there is room now; otherwise the value is dropped.
  SendStatus try_send(T value) const { return try_send_keep(value); }

  // Blocks the thread until there is room. False when the receiver is gone.
  bool blocking_send(T value) const {
    return this->state_ && this->state_->blocking_push(value);
  }

  // Ready when there is room or the receiver is gone.
  WaitTarget wait_target() const { return {this->state_, Want::Writable, 0}; }

 private:
  SendStatus try_send_keep(T& value) const {
    return this->state_ ? this->state_->try_push(value) : SendStatus::Closed;
  }
};

// Sending end of an unbounded queue. Copies are further senders. Sending never waits.
template <typename T>
class UnboundedSender : public detail::SenderBase<T> {
 public:
  using detail::SenderBase<T>::SenderBase;

  // False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    return this->state_ && this->state_->try_push(value) == SendStatus::Sent;
  }
};

// Receiving end of either queue kind. Move-only.
template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    Receiver moved(std::move(other));
    state_.swap(moved.state_);
    return *this;
  }
  ~Receiver() { reset(); }

  // The next item; nullopt once the queue is closed.
  asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      auto item = try_recv();
      if (item) co_return std::move(*item);
      if (item.error() == TryRecvError::Closed) co_return std::nullopt;
      co_await detail::wait_ready(wait_target());
    }
  }

  Result<T, TryRecvError> try_recv() {
    if (!state_) return TryRecvError::Closed;
    return state_->try_pop();
  }

  // Blocks the thread for the next item; nullopt once the queue is closed.
  std::optional<T> blocking_recv() {
    if (!state_) return std::nullopt;
    return state_->blocking_pop();
  }

  // Blocks the thread for the next item until `deadline`: Empty when it passed first, Closed
  // once the queue is closed.
  Result<T, TryRecvError> blocking_recv_until(std::chrono::steady_clock::time_point deadline) {
    if (!state_) return TryRecvError::Closed;
    return state_->blocking_pop_until(deadline);
  }

  // Gives up the receiver now: queued items are dropped and every send fails from here on.
  void reset() {
    if (state_) std::exchange(state_, nullptr)->release_receiver();
  }
  bool valid() const { return state_ != nullptr; }
  size_t size() const { return state_ ? state_->size() : 0; }

  // Ready when an item is there or the queue is closed.
  WaitTarget wait_target() const { return {state_, Want::Readable, 0}; }

 private:
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <typename T>
struct Channel {
  Sender<T> tx;
  Receiver<T> rx;
};

template <typename T>
struct UnboundedChannel {
  UnboundedSender<T> tx;
  Receiver<T> rx;
};

// A bounded queue holding at most `capacity` items (at least 1).
template <typename T>
Channel<T> make_channel(size_t capacity) {
  assert(capacity > 0);
  auto state = std::make_shared<detail::QueueState<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

template <typename T>
UnboundedChannel<T> make_unbounded_channel() {
  auto state = std::make_shared<detail::QueueState<T>>(std::numeric_limits<size_t>::max());
  return {UnboundedSender<T>(state), Receiver<T>(state)};
}

}  // namespace vantoria_core::sync
