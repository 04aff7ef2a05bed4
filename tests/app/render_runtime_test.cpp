// Closing a window's runtime: its tasks are dropped, then the blocking work still running gets a
// bounded wait before the window gives up on it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "app/render/window_runtime.h"
#include "core/sync/blocking_pool.h"
#include "core/sync/queue.h"

namespace vantoria_app::render {
namespace {

using namespace std::chrono_literals;
namespace sync = vantoria_core::sync;

// A session task that holds the sending end of a queue and waits for an hour.
asio::awaitable<void> holds_sender(sync::Sender<int> tx) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await timer.async_wait(asio::use_awaitable);
  tx.reset();
}

// A transfer's blocking job waits on a queue fed by a session task: the task is dropped with
// the runtime, the job sees its queue end and finishes within the wait.
TEST(WindowRuntimeClose, DroppedTasksLetTheirBlockingWorkEnd) {
  auto runtime = WindowRuntime::create();
  ASSERT_TRUE(runtime.ok());
  auto channel = sync::make_channel<int>(4);
  asio::co_spawn((*runtime)->executor(), holds_sender(std::move(channel.tx)), asio::detached);
  std::promise<bool> ended;
  sync::default_blocking_pool().submit(
      [rx = std::move(channel.rx), &ended]() mutable { ended.set_value(!rx.blocking_recv().has_value()); },
      "recebimento de arquivo");
  EXPECT_TRUE(close_window_runtime(std::move(*runtime), "vantoria_app::viewer"));
  auto done = ended.get_future();
  ASSERT_EQ(done.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(done.get()) << "the queue ended";
}

// Work stuck past the bound: the close gives up after the wait, says what was left, and the
// process is told to end without waiting for it.
TEST(WindowRuntimeClose, StuckBlockingWorkIsLeftAfterTheWait) {
  auto runtime = WindowRuntime::create();
  ASSERT_TRUE(runtime.ok());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  sync::default_blocking_pool().submit([released] { released.wait(); }, "operação de arquivo");

  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  const bool finished = close_window_runtime(std::move(*runtime), "vantoria_app::host_ui", 300ms);
  const auto waited = std::chrono::steady_clock::now() - start;
  const std::string log = testing::internal::GetCapturedStderr();
  release.set_value();  // the test process itself ends normally

  EXPECT_FALSE(finished);
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 30s);
  EXPECT_TRUE(blocking_work_abandoned());
  EXPECT_NE(log.find("WARN vantoria_app::host_ui: trabalho em segundo plano não terminou a tempo; "
                     "encerrando sem esperar waited_ms=300 jobs=operação de arquivo"),
            std::string::npos)
      << log;
  EXPECT_TRUE(sync::default_blocking_pool().wait_idle(30000ms));
}

}  // namespace
}  // namespace vantoria_app::render
