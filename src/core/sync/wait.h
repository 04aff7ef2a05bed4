#pragma once
// The waiting machinery shared by every queue and channel of this folder.
//
// A wait never takes an item: it only reports that a source became ready (an item arrived, room
// was made, the other side went away). The caller then takes what is there with a try operation,
// so a wait that is cancelled, or that loses a race against another wait, loses nothing.

#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace vantoria_core::sync {

// Outcomes of the non-waiting operations.
enum class SendStatus : uint8_t { Sent, Full, Closed };
enum class TryRecvError : uint8_t { Empty, Closed };

// What a waiter waits for: something to take, or room to put something.
enum class Want : uint8_t { Readable, Writable };

namespace detail {

class AsyncWaiter;
class WaiterRegistry;
using WaiterList = std::vector<std::shared_ptr<AsyncWaiter>>;

// The lock, the waiter lists and the readiness test of one queue or channel.
class StateBase {
 public:
  virtual ~StateBase() = default;

  // Called with `mutex` held. `seen` is the caller's last seen version (latest-value channels).
  virtual bool ready_locked(Want want, uint64_t seen) const = 0;

  // Called with `lock` held on `mutex`: adds the waiter unless the state is ready already.
  bool add_waiter_locked(std::shared_ptr<AsyncWaiter> waiter, Want want, uint64_t seen);
  void remove_waiter(const AsyncWaiter* waiter, Want want);

  // Called with `lock` held on `mutex`; release it, then wake the waiters of `want`:
  // every one of them, or (for room made by taking one item) one exclusive waiter and one
  // blocked thread, besides every waiter that only watches.
  void wake_all_and_unlock(std::unique_lock<std::mutex>& lock, Want want);
  void wake_one_and_unlock(std::unique_lock<std::mutex>& lock, Want want);
  bool has_waiters_locked(Want want) { return !list(want).empty() || blocked(want) > 0; }

  // Hands a wake-up on when its exclusive waiter was cancelled before using it.
  void pass_on_wake(Want want, uint64_t seen);

  // Blocks the calling thread until the state is ready for `want`; `lock` must hold `mutex`.
  void block_until_ready(std::unique_lock<std::mutex>& lock, Want want, uint64_t seen);
  // The same with a deadline; false when it passed first.
  bool block_until_ready_until(std::unique_lock<std::mutex>& lock, Want want, uint64_t seen,
                               std::chrono::steady_clock::time_point deadline);

  std::mutex mutex;

 private:
  WaiterList& list(Want want) { return want == Want::Readable ? readable_ : writable_; }
  std::condition_variable& cv(Want want) {
    return want == Want::Readable ? readable_cv_ : writable_cv_;
  }
  size_t& blocked(Want want) {
    return want == Want::Readable ? blocked_readers_ : blocked_writers_;
  }

  WaiterList readable_;
  WaiterList writable_;
  std::condition_variable readable_cv_;
  std::condition_variable writable_cv_;
  size_t blocked_readers_ = 0;
  size_t blocked_writers_ = 0;
};

}  // namespace detail

// One source of a wait, as an endpoint's wait_target() gives it: a queue or channel, what is
// wanted of it, and (for latest-value receivers) the last seen version.
struct WaitTarget {
  std::shared_ptr<detail::StateBase> state;
  Want want = Want::Readable;
  uint64_t seen = 0;

  bool ready() const;
};

namespace detail {

using sync::WaitTarget;

// One pending asynchronous wait, registered with one or more states. The first `fire` (or
// `claim`) wins: it detaches the waiter from every state and completes the wait.
//
// An exclusive waiter is one that will use the room it is woken for (a sender's own wait); room
// for one item wakes only one of them. Other waiters only watch and are woken every time.
class AsyncWaiter {
 public:
  virtual ~AsyncWaiter() = default;

  void fire(std::error_code ec);
  bool claim();
  void finish(std::error_code ec);  // after a successful claim, without any state lock held
  // Drops the pending handler without calling it (its execution context is shutting down).
  void abandon();

  std::vector<WaitTarget> sources;  // set before the first registration, then only read
  WaiterRegistry* registry = nullptr;
  bool exclusive = false;

 protected:
  virtual void complete(std::error_code ec) = 0;
  virtual void drop_handler() = 0;

 private:
  void detach_from_sources();
  void mark_done();

  std::atomic<bool> fired_{false};
  // Set once the winner of `fired_` no longer touches the handler or the execution context.
  std::atomic<bool> done_{false};
};

// Pending waits of one execution context; on its shutdown their handlers (and with them the
// suspended coroutines) are destroyed, as the context does with its own pending operations.
class WaiterRegistry : public asio::execution_context::service {
 public:
  using key_type = WaiterRegistry;
  static inline asio::execution_context::id id;

  explicit WaiterRegistry(asio::execution_context& context);
  void add(const std::shared_ptr<AsyncWaiter>& waiter);
  void remove(const AsyncWaiter* waiter);

 private:
  void shutdown() override;

  std::mutex mutex_;
  std::unordered_map<const AsyncWaiter*, std::weak_ptr<AsyncWaiter>> waiters_;
  bool shut_down_ = false;
};

template <typename Handler, typename WorkExecutor>
class HandlerWaiter final : public AsyncWaiter {
 public:
  HandlerWaiter(Handler handler, WorkExecutor work)
      : handler_(std::move(handler)), work_(std::move(work)) {}

 private:
  void complete(std::error_code ec) override {
    auto executor = asio::get_associated_executor(*handler_, *work_);
    auto slot = asio::get_associated_cancellation_slot(*handler_);
    // The posted handler carries the work guard, so the context outlives its run even when this
    // thread finishes last.
    asio::post(executor, [handler = std::move(*handler_), work = std::move(*work_), slot, ec]() mutable {
      slot.clear();
      std::move(handler)(ec);
    });
    handler_.reset();
    work_.reset();
  }

  void drop_handler() override {
    handler_.reset();
    work_.reset();
  }

  std::optional<Handler> handler_;
  std::optional<WorkExecutor> work_;
};

struct InitiateWait {
  template <typename Handler>
  void operator()(Handler&& handler, std::vector<WaitTarget> targets, bool exclusive) const {
    using H = std::decay_t<Handler>;
    auto executor = asio::get_associated_executor(handler, asio::system_executor());
    auto work = asio::prefer(executor, asio::execution::outstanding_work.tracked);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto& context = asio::query(executor, asio::execution::context);

    auto waiter =
        std::make_shared<HandlerWaiter<H, decltype(work)>>(std::forward<Handler>(handler), work);
    waiter->sources = std::move(targets);
    waiter->exclusive = exclusive;
    waiter->registry = &asio::use_service<WaiterRegistry>(context);
    waiter->registry->add(waiter);

    // The slot is set before the waiter can complete, so only the completion clears it.
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<AsyncWaiter>(waiter)](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        if (auto w = weak.lock()) w->fire(asio::error::operation_aborted);
      });
    }

    for (const WaitTarget& target : waiter->sources) {
      if (!target.state) {
        waiter->fire({});
        return;
      }
      std::unique_lock<std::mutex> lock(target.state->mutex);
      if (!target.state->add_waiter_locked(waiter, target.want, target.seen)) {
        lock.unlock();
        waiter->fire({});
        return;
      }
    }
  }
};

// Completes when any target is ready, with operation_aborted when cancelled first.
template <typename Token>
auto async_wait_ready(std::vector<WaitTarget> targets, bool exclusive, Token&& token) {
  return asio::async_initiate<Token, void(std::error_code)>(InitiateWait{}, token,
                                                            std::move(targets), exclusive);
}

// Suspends the coroutine until one of the targets is ready. Throws operation_aborted when the
// coroutine is cancelled, also when the wait completed but the cancellation came before the
// coroutine went on: the caller then takes nothing.
asio::awaitable<void> wait_ready(std::vector<WaitTarget> targets);
asio::awaitable<void> wait_ready(WaitTarget target);
// The same for a sender that will use the room it is woken for (see AsyncWaiter).
asio::awaitable<void> wait_room(WaitTarget target);

// Outside the coroutine body: GCC 12 miscompiles braced lists inside coroutines.
template <typename... Sources>
std::vector<WaitTarget> make_targets(const Sources&... sources) {
  return std::vector<WaitTarget>{sources.wait_target()...};
}

}  // namespace detail

// Waits until any of the given sources is ready and returns the position of the first ready
// one. Sources are receivers (ready: an item, a new value, or closed) and bounded senders
// (ready: room, or the receiver gone). Nothing is taken: take it with the source's try
// operation afterwards. Throws asio::system_error(operation_aborted) when cancelled. This list
// form takes the endpoints' wait_target(), e.g. of the queues that are still open.
asio::awaitable<size_t> wait_any(std::vector<WaitTarget> targets);

// An endpoint that can be waited on.
template <typename T>
concept WaitSource = requires(const T& source) {
  { source.wait_target() } -> std::same_as<WaitTarget>;
};

// The same for endpoints named in the call; they must stay in place until the wait ends.
template <WaitSource... Sources>
asio::awaitable<size_t> wait_any(const Sources&... sources) {
  return wait_any(detail::make_targets(sources...));
}

}  // namespace vantoria_core::sync
