// Queue throughput: items per second through a bounded queue, with async (coroutine) and blocking
// (thread) ends, one or several producers.

#include <future>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <benchmark/benchmark.h>

#include "core/sync/queue.h"

namespace {

using namespace vantoria_core::sync;

constexpr int kItems = 100000;

// Producers are coroutines on a runtime of `threads` threads; the consumer is a coroutine too.
void BM_AsyncEnds(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  const size_t capacity = static_cast<size_t>(state.range(1));
  for (auto _ : state) {
    asio::io_context io;
    auto [tx, rx] = make_channel<int>(capacity);
    for (int p = 0; p < producers; ++p) {
      asio::co_spawn(io, [](Sender<int> out, int n) -> asio::awaitable<void> {
        for (int i = 0; i < n; ++i) co_await out.send(i);
      }(tx, kItems / producers), asio::detached);
    }
    tx.reset();
    int received = 0;
    asio::co_spawn(io, [&received, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
      while (co_await rx.recv()) ++received;
    }, asio::detached);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& t : threads) t.join();
    benchmark::DoNotOptimize(received);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_AsyncEnds)->Args({1, 16})->Args({1, 256})->Args({4, 16})->Args({8, 16})
    ->UseRealTime()->Unit(benchmark::kMillisecond);

// Producers are plain threads with blocking sends; the consumer is a plain thread.
void BM_BlockingEnds(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  const size_t capacity = static_cast<size_t>(state.range(1));
  for (auto _ : state) {
    auto [tx, rx] = make_channel<int>(capacity);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([out = tx, n = kItems / producers] {
        for (int i = 0; i < n; ++i) out.blocking_send(i);
      });
    }
    tx.reset();
    int received = 0;
    while (rx.blocking_recv()) ++received;
    for (auto& t : threads) t.join();
    benchmark::DoNotOptimize(received);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_BlockingEnds)->Args({1, 16})->Args({1, 256})->Args({4, 16})->Args({8, 16})
    ->UseRealTime()->Unit(benchmark::kMillisecond);

// A coroutine fills the queue; a plain thread drains it (the input-injection pattern).
void BM_AsyncToBlocking(benchmark::State& state) {
  const size_t capacity = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    asio::io_context io;
    auto [tx, rx] = make_channel<int>(capacity);
    asio::co_spawn(io, [](Sender<int> out) -> asio::awaitable<void> {
      for (int i = 0; i < kItems; ++i) co_await out.send(i);
    }(std::move(tx)), asio::detached);
    std::thread runner([&io] { io.run(); });
    int received = 0;
    while (rx.blocking_recv()) ++received;
    runner.join();
    benchmark::DoNotOptimize(received);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_AsyncToBlocking)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond);

// The uncontended cost of a try_send/try_recv pair.
void BM_TryPair(benchmark::State& state) {
  auto [tx, rx] = make_channel<int>(16);
  for (auto _ : state) {
    tx.try_send(1);
    benchmark::DoNotOptimize(rx.try_recv());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TryPair);

}  // namespace
