#include "core/sync/job_gate.h"

namespace vantoria_core::sync {

JobGate::JobGate(size_t limit, BlockingPool& pool)
    : state_(std::make_shared<State>(limit == 0 ? 1 : limit, pool)) {}

size_t JobGate::running() const {
  std::lock_guard<std::mutex> lock(state_->lock);
  return state_->running;
}

bool JobGate::enqueue(std::unique_ptr<Job> job, bool only_now) {
  {
    std::lock_guard<std::mutex> lock(state_->lock);
    if (state_->running >= state_->limit) {
      if (only_now) return false;
      state_->waiting.push_back(std::move(job));
      return true;
    }
    ++state_->running;
  }
  start(state_, std::move(job));
  return true;
}

// The place a job leaves goes to the next waiting one, if any.
void JobGate::start(const std::shared_ptr<State>& state, std::unique_ptr<Job> job) {
  const char* name = job->name;
  state->pool.submit([state, job = std::move(job)]() mutable {
    // Released whatever the job does, a throw included.
    struct Leave {
      std::shared_ptr<State> state;
      ~Leave() {
        std::unique_ptr<Job> next;
        {
          std::lock_guard<std::mutex> lock(state->lock);
          if (state->waiting.empty()) {
            --state->running;
          } else {
            next = std::move(state->waiting.front());
            state->waiting.pop_front();
          }
        }
        if (next) start(state, std::move(next));
      }
    } leave{state};
    std::unique_ptr<Job> taken = std::move(job);
    taken->run();
  }, name);
}

}  // namespace vantoria_core::sync
