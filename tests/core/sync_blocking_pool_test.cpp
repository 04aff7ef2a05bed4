#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/sync/blocking_pool.h"
#include "core/sync_runtime.h"

namespace vantoria_core::sync {
namespace {

using namespace std::chrono_literals;
using sync_test::Runtime;

// The job runs on a pool thread; the coroutine goes on on its own executor (here a strand).
TEST(SyncBlockingPool, RunsOffTheRuntimeAndResumesOnTheCallersExecutor) {
  Runtime rt;
  BlockingPool pool;
  auto strand = asio::make_strand(rt.io);
  auto result = asio::co_spawn(strand, [&]() -> asio::awaitable<bool> {
    std::thread::id caller = std::this_thread::get_id();
    std::thread::id worker = co_await run_blocking(pool, [] { return std::this_thread::get_id(); });
    EXPECT_NE(worker, caller);
    co_return strand.running_in_this_thread();
  }, asio::use_future);
  EXPECT_TRUE(result.get());
}

TEST(SyncBlockingPool, ReturnsValuesAndThrowsTheJobsException) {
  Runtime rt;
  BlockingPool pool;
  EXPECT_EQ(rt.block_on(run_blocking(pool, [] { return std::string("pronto"); })), "pronto");
  int side = 0;
  rt.block_on(run_blocking(pool, [&side] { side = 1; }));
  EXPECT_EQ(side, 1);
  EXPECT_THROW(rt.block_on(run_blocking(pool, []() -> int { throw std::runtime_error("x"); })),
               std::runtime_error);
  EXPECT_EQ(rt.block_on(run_blocking([] { return 2; })), 2) << "the process-wide pool";
}

// A cancelled wait returns at once; the job still runs to its end and its result is dropped.
TEST(SyncBlockingPool, CancelledWaitLetsTheJobFinish) {
  Runtime rt;
  BlockingPool pool;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> finished;
  auto strand = asio::make_strand(rt.io);
  asio::cancellation_signal cancel;
  std::promise<std::exception_ptr> done;
  asio::co_spawn(strand,
                 run_blocking(pool,
                              [released, &finished] {
                                released.wait();
                                finished.set_value();
                                return 1;
                              }),
                 asio::bind_cancellation_slot(cancel.slot(), [&done](std::exception_ptr e, int) {
                   done.set_value(e);
                 }));
  std::this_thread::sleep_for(10ms);
  asio::post(strand, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
  EXPECT_TRUE(done.get_future().get() != nullptr) << "the wait ended before the job";
  release.set_value();
  finished.get_future().wait();
}

// Jobs that wait for each other all finish: the pool grows past the machine's core count.
TEST(SyncBlockingPool, GrowsForJobsThatBlock) {
  constexpr int kJobs = 24;
  std::latch all_running(kJobs);
  std::atomic<int> finished{0};
  {
    BlockingPool pool;
    for (int i = 0; i < kJobs; ++i) {
      pool.submit([&] {
        all_running.arrive_and_wait();
        ++finished;
      });
    }
    all_running.wait();
    EXPECT_GE(pool.thread_count(), static_cast<size_t>(kJobs));
  }
  EXPECT_EQ(finished.load(), kJobs);
}

TEST(SyncBlockingPool, DestructorRunsQueuedJobs) {
  std::atomic<int> ran{0};
  {
    BlockingPool pool(1);
    for (int i = 0; i < 50; ++i) pool.submit([&ran] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 50);
}

// A closing window gives the pool a bounded wait: work that ends in time ends (idle); work
// stuck past the bound makes the wait return after the bound, not idle, naming what is left.
TEST(SyncBlockingPool, WaitIdleIsBounded) {
  BlockingPool pool(1);
  EXPECT_TRUE(pool.wait_idle(0ms)) << "nothing submitted";

  std::atomic<bool> copied{false};
  pool.submit([&copied] {
    std::this_thread::sleep_for(300ms);
    copied = true;
  }, "envio de arquivo");
  EXPECT_TRUE(pool.wait_idle(2000ms));
  EXPECT_TRUE(copied.load()) << "the job ran to its end";
  EXPECT_TRUE(pool.unfinished_jobs().empty());

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  pool.submit([released] { released.wait(); }, "operação de arquivo");
  pool.submit([] {});  // queued behind it: the pool has one thread
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(pool.wait_idle(2000ms));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 2000ms);
  EXPECT_LT(waited, 30s);
  EXPECT_EQ(pool.unfinished_jobs(), (std::vector<std::string>{"operação de arquivo", "trabalho bloqueante"}));

  release.set_value();
  EXPECT_TRUE(pool.wait_idle(30s));
  EXPECT_TRUE(pool.unfinished_jobs().empty());
}

}  // namespace
}  // namespace vantoria_core::sync
