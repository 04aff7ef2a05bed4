#pragma once
// A multi-threaded async runtime for the queue tests: coroutines are spawned on it and the test
// thread waits for their results.

#include <future>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <asio/strand.hpp>

namespace sync_test {

class Runtime {
 public:
  explicit Runtime(int threads = 4) : work_(asio::make_work_guard(io)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io.run(); });
  }
  ~Runtime() { stop(); }

  void stop() {
    work_.reset();
    io.stop();
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  // Runs the coroutine on the runtime and waits for its result (rethrowing its exception).
  template <typename T>
  T block_on(asio::awaitable<T> task) {
    return spawn(std::move(task)).get();
  }

  // Each task runs on a strand of its own, as a session does in the program: the parts it races
  // against each other (a wait against a timer) never run on two threads at once, while
  // separate tasks still do.
  template <typename T>
  std::future<T> spawn(asio::awaitable<T> task) {
    return asio::co_spawn(asio::make_strand(io), std::move(task), asio::use_future);
  }

  asio::io_context io;

 private:
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace sync_test
