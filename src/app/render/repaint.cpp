#include "app/render/repaint.h"

#include <GLFW/glfw3.h>

namespace vantoria_app::render {

void RepaintSignal::request(Clock::time_point when, bool tick) {
  bool wake = false;
  {
    std::lock_guard guard(lock_);
    if (!deadline_ || when < *deadline_) deadline_ = when;
    settle_ = settle_ || !tick;
    wake = attached_;
  }
  changed_.notify_all();
  // Thread-safe in GLFW once it is initialised; the runner initialises it before attaching and
  // never terminates it while a window can still be attached.
  if (wake) glfwPostEmptyEvent();
}

std::optional<RepaintSignal::Clock::time_point> RepaintSignal::deadline() const {
  std::lock_guard guard(lock_);
  return deadline_;
}

RepaintKind RepaintSignal::take_due(Clock::time_point now) {
  std::lock_guard guard(lock_);
  if (!deadline_ || *deadline_ > now) return RepaintKind::None;
  const RepaintKind kind = settle_ ? RepaintKind::Settle : RepaintKind::Tick;
  deadline_.reset();
  settle_ = false;
  return kind;
}

void RepaintSignal::attach() {
  std::lock_guard guard(lock_);
  attached_ = true;
}

void RepaintSignal::close() {
  std::lock_guard guard(lock_);
  attached_ = false;
}

bool RepaintSignal::wait_for_request(std::chrono::milliseconds limit) {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, limit, [this] { return deadline_.has_value(); });
}

void RepaintHandle::request_repaint() const {
  if (signal_) signal_->request(RepaintSignal::Clock::now());
}

void RepaintHandle::request_repaint_after(std::chrono::milliseconds delay) const {
  if (signal_) signal_->request(RepaintSignal::Clock::now() + delay, true);
}

}  // namespace vantoria_app::render
