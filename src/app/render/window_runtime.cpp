#include "app/render/window_runtime.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "app/log/log_events.h"
#include "core/sync/blocking_pool.h"

namespace vantoria_app::render {

using vantoria_core::AppResult;
using vantoria_core::ChainError;

AppResult<std::unique_ptr<WindowRuntime>> WindowRuntime::create() {
  auto runtime = std::make_unique<WindowRuntime>();
  try {
    const unsigned count = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      runtime->threads_.emplace_back([io = &runtime->io_] { io->run(); });
    }
  } catch (const std::system_error& e) {
    runtime->shutdown();
    return ChainError::message(e.what());
  }
  return runtime;
}

void WindowRuntime::shutdown() {
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

namespace {
std::atomic<bool> work_abandoned{false};
}  // namespace

bool close_window_runtime(std::unique_ptr<WindowRuntime> runtime, std::string_view log_target,
                          std::chrono::milliseconds wait) {
  runtime.reset();  // the io_context goes too: suspended tasks are destroyed, not just stopped
  return finish_blocking_work(log_target, wait);
}

bool finish_blocking_work(std::string_view log_target, std::chrono::milliseconds wait) {
  auto& pool = vantoria_core::sync::default_blocking_pool();
  if (pool.wait_idle(wait)) return true;
  std::string names;
  for (const std::string& name : pool.unfinished_jobs()) names += (names.empty() ? "" : ", ") + name;
  if (names.empty()) return true;  // the last one ended just now
  work_abandoned = true;
  log::log_warn(log_target, "trabalho em segundo plano não terminou a tempo; encerrando sem esperar",
                 {{"waited_ms", std::to_string(wait.count())}, {"jobs", names}});
  return false;
}

bool blocking_work_abandoned() { return work_abandoned.load(); }

}  // namespace vantoria_app::render
