#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "core/sync/queue.h"
#include "core/sync_runtime.h"

namespace vantoria_core::sync {
namespace {

using namespace std::chrono_literals;
using sync_test::Runtime;

bool is_aborted(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const asio::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// Counts live instances, to see that dropped items are destroyed.
struct Tracked {
  explicit Tracked(std::shared_ptr<int> c) : counter(std::move(c)) { ++*counter; }
  Tracked(Tracked&& other) noexcept : counter(std::move(other.counter)) {}
  ~Tracked() {
    if (counter) --*counter;
  }
  std::shared_ptr<int> counter;
};

TEST(SyncQueue, HoldsCapacityItemsInOrder) {
  auto [tx, rx] = make_channel<int>(3);
  EXPECT_EQ(tx.try_send(1), SendStatus::Sent);
  EXPECT_EQ(tx.try_send(2), SendStatus::Sent);
  EXPECT_EQ(tx.try_send(3), SendStatus::Sent);
  EXPECT_EQ(tx.try_send(4), SendStatus::Full);
  EXPECT_EQ(*rx.try_recv(), 1);
  EXPECT_EQ(tx.try_send(5), SendStatus::Sent);
  EXPECT_EQ(*rx.try_recv(), 2);
  EXPECT_EQ(*rx.try_recv(), 3);
  EXPECT_EQ(*rx.try_recv(), 5);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
}

TEST(SyncQueue, ClosesOnlyAfterLastSenderAndLastItem) {
  auto [tx, rx] = make_channel<int>(4);
  Sender<int> copy = tx;
  ASSERT_EQ(tx.try_send(1), SendStatus::Sent);
  tx.reset();
  EXPECT_EQ(*rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty) << "a copy still lives";
  ASSERT_EQ(copy.try_send(2), SendStatus::Sent);
  ASSERT_EQ(copy.try_send(3), SendStatus::Sent);
  copy.reset();
  EXPECT_EQ(*rx.try_recv(), 2);
  EXPECT_EQ(*rx.blocking_recv(), 3);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
  EXPECT_FALSE(rx.blocking_recv().has_value());
}

TEST(SyncQueue, ReceiverGoneFailsSendsAndDropsQueuedItems) {
  auto live = std::make_shared<int>(0);
  auto [tx, rx] = make_channel<Tracked>(4);
  ASSERT_EQ(tx.try_send(Tracked(live)), SendStatus::Sent);
  ASSERT_EQ(tx.try_send(Tracked(live)), SendStatus::Sent);
  EXPECT_EQ(*live, 2);
  EXPECT_FALSE(tx.is_closed());
  rx.reset();
  EXPECT_EQ(*live, 0);
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.try_send(Tracked(live)), SendStatus::Closed);
  EXPECT_FALSE(tx.blocking_send(Tracked(live)));
  Runtime rt;
  EXPECT_FALSE(rt.block_on(tx.send(Tracked(live))));
  EXPECT_EQ(*live, 0);
}

TEST(SyncQueue, UnboundedNeverWaitsAndFollowsTheSameClosingRules) {
  auto [tx, rx] = make_unbounded_channel<int>();
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.send(i));
  UnboundedSender<int> copy = tx;
  tx.reset();
  EXPECT_TRUE(copy.send(10000));
  copy.reset();
  Runtime rt;
  int expected = 0;
  rt.block_on([&, &rx = rx]() -> asio::awaitable<void> {
    while (auto item = co_await rx.recv()) EXPECT_EQ(*item, expected++);
  }());
  EXPECT_EQ(expected, 10001);

  auto [tx2, rx2] = make_unbounded_channel<int>();
  rx2.reset();
  EXPECT_FALSE(tx2.send(1));
}

// Every way of waiting is woken by the other side going away.
TEST(SyncQueue, WaitersWakeWhenTheOtherSideGoes) {
  Runtime rt;
  {  // async receiver, last sender gone
    auto [tx, rx] = make_channel<int>(1);
    auto got = rt.spawn(rx.recv());
    std::this_thread::sleep_for(10ms);
    tx.reset();
    EXPECT_FALSE(got.get().has_value());
  }
  {  // blocking receiver, last sender gone
    auto [tx, rx] = make_channel<int>(1);
    std::thread t([&tx = tx] {
      std::this_thread::sleep_for(10ms);
      tx.reset();
    });
    EXPECT_FALSE(rx.blocking_recv().has_value());
    t.join();
  }
  {  // async sender waiting for room, receiver gone
    auto [tx, rx] = make_channel<int>(1);
    ASSERT_EQ(tx.try_send(1), SendStatus::Sent);
    auto sent = rt.spawn(tx.send(2));
    std::this_thread::sleep_for(10ms);
    rx.reset();
    EXPECT_FALSE(sent.get());
  }
  {  // blocking sender waiting for room, receiver gone
    auto [tx, rx] = make_channel<int>(1);
    ASSERT_EQ(tx.try_send(1), SendStatus::Sent);
    std::thread t([&rx = rx] {
      std::this_thread::sleep_for(10ms);
      rx.reset();
    });
    EXPECT_FALSE(tx.blocking_send(2));
    t.join();
  }
}

// Coroutine senders and thread senders into one small queue, read by a coroutine and, in a
// second round, by a plain thread: every item arrives once, each sender's items in order.
TEST(SyncQueue, ManyProducersAsyncAndBlockingEnds) {
  constexpr int kPerProducer = 5000;
  constexpr int kCoroutines = 4;
  constexpr int kThreads = 4;
  for (bool blocking_reader : {false, true}) {
    Runtime rt;
    auto [tx, rx] = make_channel<std::pair<int, int>>(16);
    std::vector<std::future<void>> coroutines;
    for (int p = 0; p < kCoroutines; ++p) {
      coroutines.push_back(rt.spawn([](Sender<std::pair<int, int>> out, int p)
                                        -> asio::awaitable<void> {
        for (int i = 0; i < kPerProducer; ++i) EXPECT_TRUE(co_await out.send({p, i}));
      }(tx, p)));
    }
    std::vector<std::thread> threads;
    for (int p = kCoroutines; p < kCoroutines + kThreads; ++p) {
      threads.emplace_back([out = tx, p] {
        for (int i = 0; i < kPerProducer; ++i) EXPECT_TRUE(out.blocking_send({p, i}));
      });
    }
    tx.reset();

    std::vector<int> next(kCoroutines + kThreads, 0);
    auto take = [&next](const std::pair<int, int>& item) {
      EXPECT_EQ(item.second, next[item.first]) << "producer " << item.first;
      next[item.first] = item.second + 1;
    };
    if (blocking_reader) {
      while (auto item = rx.blocking_recv()) take(*item);
    } else {
      rt.block_on([&, &rx = rx]() -> asio::awaitable<void> {
        while (auto item = co_await rx.recv()) take(*item);
      }());
    }
    for (auto& c : coroutines) c.get();
    for (auto& t : threads) t.join();
    for (int count : next) EXPECT_EQ(count, kPerProducer);
  }
}

// A receive cancelled while it waits takes nothing, also when the item arrived just before the
// cancellation and the receive had not run since: the item is left for the next receive.
TEST(SyncQueue, CancelledReceiveLeavesTheItemForTheNextOne) {
  Runtime rt;
  for (bool item_first : {false, true}) {
    auto [tx, rx] = make_channel<int>(4);
    auto strand = asio::make_strand(rt.io);
    asio::cancellation_signal cancel;
    std::promise<std::exception_ptr> done;
    asio::co_spawn(strand, rx.recv(),
                   asio::bind_cancellation_slot(
                       cancel.slot(),
                       [&done](std::exception_ptr e, std::optional<int>) { done.set_value(e); }));
    std::this_thread::sleep_for(10ms);
    // On the strand, so the receive cannot run between the two steps.
    asio::post(strand, [&, &tx = tx, item_first] {
      if (item_first) {
        EXPECT_EQ(tx.try_send(7), SendStatus::Sent);
      }
      cancel.emit(asio::cancellation_type::terminal);
    });
    EXPECT_TRUE(is_aborted(done.get_future().get())) << item_first;
    if (!item_first) {
      ASSERT_EQ(tx.try_send(7), SendStatus::Sent);
    }
    auto left = rx.try_recv();
    ASSERT_TRUE(left) << item_first;
    EXPECT_EQ(*left, 7);
  }
}

// A waiting receive raced by an arriving item and a cancellation, in random order and spacing:
// either the receive returns the item, or it is aborted and the item is still in the queue.
TEST(SyncQueue, CancelledReceiveNeverLosesAnItem) {
  constexpr int kRounds = 2000;
  Runtime rt;
  auto [tx, rx] = make_channel<int>(8);
  auto strand = asio::make_strand(rt.io);
  std::mt19937 random(7);
  int aborted = 0, received = 0;
  for (int round = 0; round < kRounds; ++round) {
    asio::cancellation_signal cancel;
    std::promise<std::pair<std::exception_ptr, std::optional<int>>> done;
    // The strand runs the receive up to its wait before it runs the emission posted below.
    asio::co_spawn(strand, rx.recv(),
                   asio::bind_cancellation_slot(
                       cancel.slot(), [&done](std::exception_ptr e, std::optional<int> item) {
                         done.set_value({e, item});
                       }));
    std::promise<void> emitted;
    auto emit = [&] {
      asio::post(strand, [&cancel, &emitted] {
        cancel.emit(asio::cancellation_type::terminal);
        emitted.set_value();
      });
    };
    auto pause = [&] {
      for (int spin = static_cast<int>(random() % 2000); spin > 0; --spin) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
      }
    };
    bool send_first = random() % 2 == 0;
    if (send_first) {
      ASSERT_EQ(tx.try_send(round), SendStatus::Sent);
    }
    pause();
    emit();
    pause();
    if (!send_first) {
      ASSERT_EQ(tx.try_send(round), SendStatus::Sent);
    }
    emitted.get_future().wait();  // the signal must outlive its emission
    auto [error, item] = done.get_future().get();
    if (error) {
      EXPECT_TRUE(is_aborted(error));
      ++aborted;
      auto left = rx.try_recv();
      ASSERT_TRUE(left) << "round " << round << ": the aborted receive lost the item";
      EXPECT_EQ(*left, round);
    } else {
      ASSERT_EQ(item, round);
      ++received;
    }
    ASSERT_EQ(rx.try_recv().error(), TryRecvError::Empty);
  }
  EXPECT_GT(aborted, 0);
  EXPECT_GT(received, 0);
}

// A send cancelled while waiting for room queues nothing.
TEST(SyncQueue, CancelledSendQueuesNothing) {
  Runtime rt;
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_EQ(tx.try_send(1), SendStatus::Sent);
  asio::cancellation_signal cancel;
  auto strand = asio::make_strand(rt.io);
  std::promise<std::exception_ptr> done;
  asio::co_spawn(strand, tx.send(2),
                 asio::bind_cancellation_slot(cancel.slot(), [&done](std::exception_ptr e, bool) {
                   done.set_value(e);
                 }));
  std::this_thread::sleep_for(10ms);
  asio::post(strand, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
  EXPECT_TRUE(is_aborted(done.get_future().get()));  // completes after the emission
  EXPECT_EQ(*rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
  EXPECT_EQ(tx.try_send(3), SendStatus::Sent) << "the cancelled wait left the queue usable";
}

// Room for one item wakes one waiting sender. When that sender is cancelled before it could use
// the room, the room goes to the next waiting sender instead of being lost.
TEST(SyncQueue, RoomLeftByACancelledSenderGoesToTheNext) {
  Runtime rt;
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_EQ(tx.try_send(1), SendStatus::Sent);
  auto strand = asio::make_strand(rt.io);
  asio::cancellation_signal cancel;
  std::promise<std::exception_ptr> first_done;
  asio::co_spawn(strand, tx.send(2),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, bool) {
                   first_done.set_value(e);
                 }));
  std::this_thread::sleep_for(10ms);  // the first sender waits before the second
  auto second = asio::co_spawn(strand, tx.send(3), asio::use_future);
  std::this_thread::sleep_for(10ms);
  asio::post(strand, [&, &rx = rx] {
    EXPECT_EQ(*rx.try_recv(), 1);  // wakes the first sender only
    cancel.emit(asio::cancellation_type::terminal);
  });
  EXPECT_TRUE(is_aborted(first_done.get_future().get()));
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready) << "the room was lost";
  EXPECT_TRUE(second.get());
  EXPECT_EQ(*rx.try_recv(), 3);
}

// The pattern for several sources: wait for readiness (raced here against a timer, which
// cancels the wait), then take in a fixed order. Nothing is lost.
TEST(SyncQueue, WaitAnyThenTakeInOrderLosesNothing) {
  constexpr int kItems = 2000;
  Runtime rt;
  auto [high_tx, high_rx] = make_channel<int>(4);
  auto [low_tx, low_rx] = make_unbounded_channel<int>();
  std::thread high([tx = std::move(high_tx)] {
    for (int i = 0; i < kItems; ++i) tx.blocking_send(i);
  });
  std::thread low([tx = std::move(low_tx)] {
    for (int i = 0; i < kItems; ++i) tx.send(i);
  });

  int high_count = 0, low_count = 0, timeouts = 0;
  rt.block_on([&, &high_rx = high_rx, &low_rx = low_rx]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    bool high_open = true, low_open = true;
    while (high_open || low_open) {
      if (high_open) {
        auto item = high_rx.try_recv();
        if (item) {
          EXPECT_EQ(*item, high_count++);
          continue;
        }
        high_open = item.error() != TryRecvError::Closed;
      }
      if (low_open) {
        auto item = low_rx.try_recv();
        if (item) {
          EXPECT_EQ(*item, low_count++);
          continue;
        }
        low_open = item.error() != TryRecvError::Closed;
      }
      if (!high_open && !low_open) break;
      timer.expires_after(50us);
      auto woke = co_await (wait_any(high_rx, low_rx) || timer.async_wait(asio::use_awaitable));
      if (woke.index() == 1) ++timeouts;
    }
  }());
  high.join();
  low.join();
  EXPECT_EQ(high_count, kItems);
  EXPECT_EQ(low_count, kItems);
}

TEST(SyncQueue, WaitAnyReportsTheReadySource) {
  Runtime rt;
  auto [a_tx, a_rx] = make_channel<int>(1);
  auto [b_tx, b_rx] = make_channel<std::string>(1);
  auto which = rt.spawn(wait_any(a_rx, b_rx));
  std::this_thread::sleep_for(10ms);
  ASSERT_EQ(b_tx.try_send("x"), SendStatus::Sent);
  EXPECT_EQ(which.get(), 1u);
  EXPECT_EQ(*b_rx.try_recv(), "x") << "the wait took nothing";

  a_tx.reset();  // a closed queue is ready too
  EXPECT_EQ(rt.block_on(wait_any(a_rx, b_rx)), 0u);

  // A sender is ready when there is room.
  ASSERT_EQ(b_tx.try_send("y"), SendStatus::Sent);
  auto room = rt.spawn(wait_any(b_tx));
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(*b_rx.try_recv(), "y");
  EXPECT_EQ(room.get(), 0u);
}

// A runtime torn down while a coroutine waits destroys the coroutine with what it owns, as it
// does for its own pending operations: the receiver it held is released.
TEST(SyncQueue, RuntimeShutdownReleasesWaitingCoroutines) {
  auto [tx, rx] = make_channel<int>(1);
  {
    asio::io_context io;
    asio::co_spawn(io, [](Receiver<int> rx) -> asio::awaitable<void> {
      co_await rx.recv();
    }(std::move(rx)), asio::detached);
    io.run_for(10ms);
    EXPECT_FALSE(tx.is_closed());
  }
  EXPECT_TRUE(tx.is_closed());
}

}  // namespace
}  // namespace vantoria_core::sync
