#include "core/sync/blocking_pool.h"

#include <pthread.h>

#include <algorithm>

namespace vantoria_core::sync {

BlockingPool::BlockingPool(size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

size_t BlockingPool::thread_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_.size();
}

void BlockingPool::submit_job(std::unique_ptr<Job> job) {
  std::unique_lock<std::mutex> lock(mutex_);
  jobs_.push_back(std::move(job));
  if (jobs_.size() > idle_ && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { worker(); });
    return;
  }
  lock.unlock();
  wake_.notify_one();
}

void BlockingPool::worker() {
  pthread_setname_np(pthread_self(), "bloqueante");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, and nothing left to run
    std::unique_ptr<Job> job = std::move(jobs_.front());
    jobs_.pop_front();
    const char* name = job->name;
    running_.push_back(name);
    lock.unlock();
    try {
      job->run();
    } catch (...) {
      // A job's own failure must not end the pool thread.
    }
    job.reset();
    lock.lock();
    running_.erase(std::find(running_.begin(), running_.end(), name));
    job_done_.notify_all();
  }
}

bool BlockingPool::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return job_done_.wait_for(lock, limit, [this] { return jobs_.empty() && running_.empty(); });
}

std::vector<std::string> BlockingPool::unfinished_jobs() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names(running_.begin(), running_.end());
  for (const auto& job : jobs_) names.emplace_back(job->name);
  return names;
}

BlockingPool& default_blocking_pool() {
  static BlockingPool pool;
  return pool;
}

}  // namespace vantoria_core::sync
