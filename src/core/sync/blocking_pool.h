#pragma once
// The blocking pool: threads for work that would hold up the async runtime (password-key
// derivation, file I/O, directory listings, tile encoding). The pool grows by one thread whenever
// a job finds no idle thread, up to its limit, so a job that blocks for long (waiting for room in
// a queue, say) does not hold up the others.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/system_error.hpp>

#include "core/sync/oneshot.h"

namespace vantoria_core::sync {

class BlockingPool {
 public:
  static constexpr size_t kDefaultMaxThreads = 128;

  explicit BlockingPool(size_t max_threads = kDefaultMaxThreads);
  // Runs every job already submitted, then joins the threads.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` (a callable taking nothing) on a pool thread. Exceptions it throws are dropped.
  // `name` (a string literal) says what the job is when it is still running at a close.
  template <typename F>
  void submit(F job, const char* name = kUnnamedJob) {
    submit_job(std::make_unique<JobOf<F>>(std::move(job), name));
  }

  size_t thread_count();

  // Waits until no job is queued or running, for at most `limit`. True when the pool is idle.
  bool wait_idle(std::chrono::milliseconds limit);
  // The names of the jobs still running, then of those still queued.
  std::vector<std::string> unfinished_jobs();

  static constexpr const char* kUnnamedJob = "trabalho bloqueante";

  // A named job of any callable (also one that can only be moved); the job gate queues them too.
  struct Job {
    explicit Job(const char* job_name) : name(job_name) {}
    virtual ~Job() = default;
    virtual void run() = 0;
    const char* name;
  };
  template <typename F>
  struct JobOf final : Job {
    JobOf(F f, const char* job_name) : Job(job_name), fn(std::move(f)) {}
    void run() override { fn(); }
    F fn;
  };

 private:
  void submit_job(std::unique_ptr<Job> job);
  void worker();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable job_done_;
  std::deque<std::unique_ptr<Job>> jobs_;
  std::vector<const char*> running_;  // names of the jobs on a thread now
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  size_t max_threads_;
  bool stopping_ = false;
};

// The process-wide pool, made on first use.
BlockingPool& default_blocking_pool();

namespace detail {

template <typename R>
struct Outcome {
  std::optional<R> value;
  std::exception_ptr error;
};
template <>
struct Outcome<void> {
  std::exception_ptr error;
};

}  // namespace detail

// Runs `fn` on the pool and resumes the coroutine on its own executor with fn's result; an
// exception thrown by fn is thrown here. When the waiting coroutine is cancelled, this throws
// operation_aborted at once while fn still runs to its end and its result is dropped: fn must
// own everything it uses (capture by value).
template <typename F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(BlockingPool& pool, F fn,
                                                       const char* name = BlockingPool::kUnnamedJob) {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_reference_v<R>, "return a value from a blocking job");
  auto [tx, rx] = make_oneshot<detail::Outcome<R>>();
  pool.submit([fn = std::move(fn), tx = std::move(tx)]() mutable {
    detail::Outcome<R> outcome;
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
      } else {
        outcome.value.emplace(fn());
      }
    } catch (...) {
      outcome.error = std::current_exception();
    }
    tx.send(std::move(outcome));
  }, name);
  std::optional<detail::Outcome<R>> outcome = co_await rx.recv();
  if (!outcome) throw asio::system_error(asio::error::operation_aborted);
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

template <typename F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn, const char* name = BlockingPool::kUnnamedJob) {
  return run_blocking(default_blocking_pool(), std::move(fn), name);
}

}  // namespace vantoria_core::sync
