#include "core/sync/wait.h"

#include <algorithm>

namespace vantoria_core::sync::detail {

bool StateBase::add_waiter_locked(std::shared_ptr<AsyncWaiter> waiter, Want want, uint64_t seen) {
  if (ready_locked(want, seen)) return false;
  list(want).push_back(std::move(waiter));
  return true;
}

void StateBase::remove_waiter(const AsyncWaiter* waiter, Want want) {
  std::shared_ptr<AsyncWaiter> removed;  // released after the lock
  std::lock_guard<std::mutex> lock(mutex);
  WaiterList& waiters = list(want);
  auto it = std::find_if(waiters.begin(), waiters.end(),
                         [waiter](const auto& w) { return w.get() == waiter; });
  if (it != waiters.end()) {
    removed = std::move(*it);
    waiters.erase(it);
  }
}

void StateBase::wake_all_and_unlock(std::unique_lock<std::mutex>& lock, Want want) {
  WaiterList waiters;
  waiters.swap(list(want));
  bool threads_waiting = blocked(want) > 0;
  lock.unlock();
  if (threads_waiting) cv(want).notify_all();
  for (auto& waiter : waiters) waiter->fire({});
}

void StateBase::wake_one_and_unlock(std::unique_lock<std::mutex>& lock, Want want) {
  WaiterList watchers;
  std::shared_ptr<AsyncWaiter> chosen;
  WaiterList& waiters = list(want);
  WaiterList kept;
  for (auto& waiter : waiters) {
    if (!waiter->exclusive) {
      watchers.push_back(std::move(waiter));
    } else if (!chosen && waiter->claim()) {
      chosen = std::move(waiter);
    } else if (chosen) {
      kept.push_back(std::move(waiter));
    }
    // An exclusive waiter whose claim failed is completing elsewhere: dropped from the list.
  }
  waiters.swap(kept);
  bool threads_waiting = blocked(want) > 0;
  lock.unlock();
  if (threads_waiting) cv(want).notify_one();
  if (chosen) chosen->finish({});
  for (auto& waiter : watchers) waiter->fire({});
}

void StateBase::pass_on_wake(Want want, uint64_t seen) {
  std::unique_lock<std::mutex> lock(mutex);
  if (ready_locked(want, seen) && has_waiters_locked(want)) wake_one_and_unlock(lock, want);
}

void StateBase::block_until_ready(std::unique_lock<std::mutex>& lock, Want want, uint64_t seen) {
  ++blocked(want);
  cv(want).wait(lock, [&] { return ready_locked(want, seen); });
  --blocked(want);
}

bool StateBase::block_until_ready_until(std::unique_lock<std::mutex>& lock, Want want, uint64_t seen,
                                        std::chrono::steady_clock::time_point deadline) {
  ++blocked(want);
  const bool ready = cv(want).wait_until(lock, deadline, [&] { return ready_locked(want, seen); });
  --blocked(want);
  return ready;
}

}  // namespace vantoria_core::sync::detail

namespace vantoria_core::sync {

bool WaitTarget::ready() const {
  if (!state) return true;
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->ready_locked(want, seen);
}

asio::awaitable<size_t> wait_any(std::vector<WaitTarget> targets) {
  for (;;) {
    for (size_t i = 0; i < targets.size(); ++i) {
      if (targets[i].ready()) co_return i;
    }
    co_await detail::wait_ready(targets);
  }
}

}  // namespace vantoria_core::sync

namespace vantoria_core::sync::detail {

bool AsyncWaiter::claim() { return !fired_.exchange(true); }

void AsyncWaiter::detach_from_sources() {
  for (const WaitTarget& source : sources) {
    if (source.state) source.state->remove_waiter(this, source.want);
  }
}

void AsyncWaiter::mark_done() {
  done_.store(true);
  done_.notify_all();
}

void AsyncWaiter::fire(std::error_code ec) {
  if (claim()) finish(ec);
}

// The waiter leaves the registry only after its handler went to the executor: a context shutting
// down meanwhile still finds it and waits (in abandon) instead of freeing the strand or scheduler
// the completion is posting to.
void AsyncWaiter::finish(std::error_code ec) {
  detach_from_sources();
  complete(ec);
  if (registry) registry->remove(this);
  mark_done();
}

void AsyncWaiter::abandon() {
  if (!claim()) {
    done_.wait(false);  // completing on another thread
    return;
  }
  detach_from_sources();
  if (registry) registry->remove(this);
  drop_handler();
  mark_done();
}

WaiterRegistry::WaiterRegistry(asio::execution_context& context)
    : asio::execution_context::service(context) {}

void WaiterRegistry::add(const std::shared_ptr<AsyncWaiter>& waiter) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shut_down_) return;
  waiters_.emplace(waiter.get(), waiter);
}

void WaiterRegistry::remove(const AsyncWaiter* waiter) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiters_.erase(waiter);
}

void WaiterRegistry::shutdown() {
  std::unordered_map<const AsyncWaiter*, std::weak_ptr<AsyncWaiter>> waiters;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_down_ = true;
    waiters.swap(waiters_);
  }
  // Destroying a handler can destroy coroutine frames that own other endpoints, which wakes
  // further waiters; no lock of ours is held meanwhile.
  for (auto& [key, weak] : waiters) {
    if (auto waiter = weak.lock()) waiter->abandon();
  }
}

namespace {

bool cancelled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

asio::awaitable<void> wait_ready(std::vector<WaitTarget> targets) {
  co_await async_wait_ready(std::move(targets), false, asio::use_awaitable);
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (cancelled(state)) {
    throw asio::system_error(asio::error::operation_aborted);
  }
}

asio::awaitable<void> wait_ready(WaitTarget target) {
  std::vector<WaitTarget> targets;
  targets.push_back(std::move(target));
  co_await wait_ready(std::move(targets));
}

asio::awaitable<void> wait_room(WaitTarget target) {
  std::vector<WaitTarget> targets;
  targets.push_back(target);
  co_await async_wait_ready(std::move(targets), true, asio::use_awaitable);
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (cancelled(state)) {
    // Woken for room that this sender will not use now: the next sender gets it.
    target.state->pass_on_wake(target.want, target.seen);
    throw asio::system_error(asio::error::operation_aborted);
  }
}

}  // namespace vantoria_core::sync::detail
