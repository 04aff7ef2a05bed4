#pragma once
// The async runtime of a window launcher: made before the window opens, shut down after it
// closed. Shutting down stops every task still on it.

#include <chrono>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "core/error/chain.h"

namespace vantoria_app::render {

class WindowRuntime {
 public:
  // One thread per core. Failure: the system's error text.
  static vantoria_core::AppResult<std::unique_ptr<WindowRuntime>> create();
  ~WindowRuntime() { shutdown(); }
  WindowRuntime(const WindowRuntime&) = delete;
  WindowRuntime& operator=(const WindowRuntime&) = delete;

  asio::io_context& io() { return io_; }
  asio::io_context::executor_type executor() { return io_.get_executor(); }

  WindowRuntime() : work_(asio::make_work_guard(io_)) {}

  // Stops the tasks (their coroutines are dropped) and joins the threads. Idempotent.
  void shutdown();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// How long a closing window waits for the blocking work still running (transfers, file
// operations).
inline constexpr std::chrono::milliseconds kBlockingWorkWait{2000};

// Closes a window's runtime: its tasks stop and are dropped (which ends the transfers waiting
// on them), then the process's blocking pool gets at most `wait` to finish what still runs on
// it. When work is left after that, logs which under `log_target`, remembers it (see
// `blocking_work_abandoned`) and returns false.
bool close_window_runtime(std::unique_ptr<WindowRuntime> runtime, std::string_view log_target,
                          std::chrono::milliseconds wait = kBlockingWorkWait);

// The same wait for a run without a window, once its runtime is gone.
bool finish_blocking_work(std::string_view log_target, std::chrono::milliseconds wait = kBlockingWorkWait);

// True once a closed window left blocking work running: the process must then end without the
// blocking pool's destructor, which would wait for that work.
bool blocking_work_abandoned();

}  // namespace vantoria_app::render
