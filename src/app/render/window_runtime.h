#pragma once
// The async runtime of a window launcher: made before the window opens, shut down after it
// closed. Shutting down stops every task still on it.

#include <memory>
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

}  // namespace vantoria_app::render
