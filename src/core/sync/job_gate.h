#pragma once
// A share of the blocking pool for one user of it (one peer's session): at most `limit` of its
// jobs run at a time, so that a peer flooding requests, or asking for work that blocks, cannot
// take the threads every other task needs. Jobs past the limit wait in order for a free place.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "core/sync/blocking_pool.h"

namespace vantoria_core::sync {

class JobGate {
 public:
  explicit JobGate(size_t limit, BlockingPool& pool = default_blocking_pool());

  // Runs `job` on the pool now, or once an earlier job of this gate has ended.
  template <typename F>
  void submit(F job, const char* name = BlockingPool::kUnnamedJob) {
    enqueue(std::make_unique<JobOf<F>>(std::move(job), name), false);
  }
  // Runs `job` on the pool now; false (and `job` dropped) when the gate is full.
  template <typename F>
  bool try_submit(F job, const char* name = BlockingPool::kUnnamedJob) {
    return enqueue(std::make_unique<JobOf<F>>(std::move(job), name), true);
  }

  // Jobs on the pool now.
  size_t running() const;

 private:
  using Job = BlockingPool::Job;
  template <typename F>
  using JobOf = BlockingPool::JobOf<F>;
  // Shared with the jobs on the pool, which may outlive the gate.
  struct State {
    explicit State(size_t limit_, BlockingPool& pool_) : limit(limit_), pool(pool_) {}
    const size_t limit;
    BlockingPool& pool;
    mutable std::mutex lock;
    std::deque<std::unique_ptr<Job>> waiting;
    size_t running = 0;
  };

  bool enqueue(std::unique_ptr<Job> job, bool only_now);
  static void start(const std::shared_ptr<State>& state, std::unique_ptr<Job> job);

  std::shared_ptr<State> state_;
};

}  // namespace vantoria_core::sync
