#include "core/sync/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vantoria_core::sync {
namespace {

// Workers wait on a condition variable for the next job's number; each job hands out its
// indices one at a time from an atomic counter, so a slow item never holds up a whole share.
class WorkerPool {
 public:
  WorkerPool() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 1; i < cores; ++i) threads_.emplace_back([this] { work(); });
  }
  ~WorkerPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  void run(size_t count, const std::function<void(size_t)>& body) {
    std::lock_guard turn(submit_);
    {
      std::lock_guard lock(mutex_);
      body_ = &body;
      count_ = count;
      next_.store(0, std::memory_order_relaxed);
      done_ = 0;
      ++job_;
    }
    // No more helpers than items: the others keep sleeping.
    const size_t helpers = std::min(threads_.size(), count - 1);
    if (helpers == threads_.size()) {
      wake_.notify_all();
    } else {
      for (size_t i = 0; i < helpers; ++i) wake_.notify_one();
    }
    const size_t mine = take_items(body, count);
    std::unique_lock lock(mutex_);
    done_ += mine;
    // Also until no helper is between taking this job and finding it empty: none may reach
    // into the next job with this one's body.
    finished_.wait(lock, [&] { return done_ == count_ && active_ == 0; });
    body_ = nullptr;
  }

 private:
  size_t take_items(const std::function<void(size_t)>& body, size_t count) {
    size_t taken = 0;
    for (size_t i = next_.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next_.fetch_add(1, std::memory_order_relaxed)) {
      body(i);
      ++taken;
    }
    return taken;
  }

  void work() {
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || (job_ != seen && body_ != nullptr); });
      if (stopping_) return;
      seen = job_;
      ++active_;
      const std::function<void(size_t)>& body = *body_;
      const size_t count = count_;
      lock.unlock();
      const size_t taken = take_items(body, count);
      lock.lock();
      --active_;
      done_ += taken;
      if (done_ == count_ && active_ == 0) finished_.notify_one();
    }
  }

  std::mutex submit_;  // one job at a time
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  const std::function<void(size_t)>* body_ = nullptr;
  size_t count_ = 0;
  std::atomic<size_t> next_{0};
  size_t done_ = 0;
  size_t active_ = 0;  // helpers working on the current job
  uint64_t job_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

void parallel_for(size_t count, const std::function<void(size_t)>& body) {
  if (count == 0) return;
  if (count == 1) return body(0);
  static WorkerPool pool;
  pool.run(count, body);
}

}  // namespace vantoria_core::sync
