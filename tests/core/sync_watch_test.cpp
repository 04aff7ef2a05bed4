#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/sync/oneshot.h"
#include "core/sync/watch.h"
#include "core/sync_runtime.h"

namespace vantoria_core::sync {
namespace {

using namespace std::chrono_literals;
using sync_test::Runtime;

bool aborted(std::future<bool>& result) {
  try {
    result.get();
  } catch (const asio::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  }
  return false;
}

TEST(SyncWatch, ReceiversSeeOnlyTheNewestValue) {
  auto [tx, rx] = make_watch<int>(5);
  EXPECT_EQ(rx.get(), 5);
  EXPECT_FALSE(rx.has_changed()) << "the initial value counts as seen";
  tx.send(6);
  tx.send(7);
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.get_and_mark_seen(), 7);
  EXPECT_FALSE(rx.has_changed());

  WatchReceiver<int> copy = rx;
  tx.modify([](int& v) { v += 1; });
  EXPECT_TRUE(copy.has_changed());
  EXPECT_EQ(copy.get(), 8);
  WatchReceiver<int> late = tx.subscribe();
  EXPECT_FALSE(late.has_changed()) << "a new subscriber has seen the current value";
}

// Every publish wakes every receiver (coroutines and a thread), also with an equal value.
TEST(SyncWatch, PublishWakesEveryReceiver) {
  Runtime rt;
  auto [tx, rx] = make_watch<int>(1);
  WatchReceiver<int> a = rx, b = rx, c = rx;
  auto first = rt.spawn(a.changed());
  auto second = rt.spawn(b.changed());
  std::promise<bool> third;
  std::thread thread([&] { third.set_value(c.blocking_changed()); });
  std::this_thread::sleep_for(10ms);
  tx.send(1);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(third.get_future().get());
  thread.join();
  EXPECT_EQ(a.get(), 1);
}

TEST(SyncWatch, ClosesWhenTheSenderGoesAfterTheLastChange) {
  Runtime rt;
  auto [tx, rx] = make_watch<std::string>("a");
  tx.send("b");
  tx.reset();
  EXPECT_TRUE(rx.is_closed());
  EXPECT_TRUE(rt.block_on(rx.changed())) << "the unseen value comes first";
  EXPECT_EQ(rx.get(), "b") << "the last value stays readable";
  EXPECT_FALSE(rt.block_on(rx.changed()));
  EXPECT_FALSE(rx.blocking_changed());

  auto [tx2, rx2] = make_watch<int>(0);
  auto waiting = rt.spawn(rx2.changed());
  std::this_thread::sleep_for(10ms);
  tx2.reset();
  EXPECT_FALSE(waiting.get()) << "a waiting receiver learns that the sender is gone";
}

TEST(SyncWatch, PublishingWithoutReceiversIsNotAnError) {
  auto [tx, rx] = make_watch<int>(0);
  rx = WatchReceiver<int>();
  tx.send(3);
  EXPECT_EQ(tx.get(), 3);
}

// A cancelled wait leaves the change unseen for the next wait.
TEST(SyncWatch, CancelledWaitKeepsTheChange) {
  Runtime rt;
  auto [tx, rx] = make_watch<int>(0);
  auto strand = asio::make_strand(rt.io);
  asio::cancellation_signal cancel;
  std::promise<bool> done;
  auto result = done.get_future();
  asio::co_spawn(strand, rx.changed(),
                 asio::bind_cancellation_slot(cancel.slot(), [&done](std::exception_ptr e, bool v) {
                   if (e) done.set_exception(e);
                   else done.set_value(v);
                 }));
  std::this_thread::sleep_for(10ms);
  asio::post(strand, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
  EXPECT_TRUE(aborted(result));
  tx.send(4);
  EXPECT_TRUE(rt.block_on(rx.changed()));
  EXPECT_EQ(rx.get(), 4);
}

TEST(SyncOneshot, DeliversOneValueOrClosed) {
  Runtime rt;
  {
    auto [tx, rx] = make_oneshot<std::string>();
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
    EXPECT_TRUE(tx.send("ok"));
    EXPECT_EQ(*rx.try_recv(), "ok");
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed) << "only one value";
  }
  {  // async receiver, value sent from a thread
    auto [tx, rx] = make_oneshot<int>();
    auto got = rt.spawn(rx.recv());
    std::thread thread([tx = std::move(tx)]() mutable { tx.send(9); });
    EXPECT_EQ(got.get(), 9);
    thread.join();
  }
  {  // sender gone without a value: async and blocking receivers see closed
    auto [tx, rx] = make_oneshot<int>();
    auto got = rt.spawn(rx.recv());
    std::this_thread::sleep_for(10ms);
    tx.reset();
    EXPECT_FALSE(got.get().has_value());
    auto [tx2, rx2] = make_oneshot<int>();
    std::thread thread([tx = std::move(tx2)]() mutable { tx.reset(); });
    EXPECT_FALSE(rx2.blocking_recv().has_value());
    thread.join();
  }
  {  // receiver gone: the send fails
    auto [tx, rx] = make_oneshot<int>();
    rx.reset();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(1));
  }
}

TEST(SyncOneshot, CancelledReceiveKeepsTheValueComing) {
  Runtime rt;
  auto [tx, rx] = make_oneshot<int>();
  auto strand = asio::make_strand(rt.io);
  asio::cancellation_signal cancel;
  std::promise<std::exception_ptr> done;
  asio::co_spawn(strand, rx.recv(),
                 asio::bind_cancellation_slot(
                     cancel.slot(),
                     [&done](std::exception_ptr e, std::optional<int>) { done.set_value(e); }));
  std::this_thread::sleep_for(10ms);
  asio::post(strand, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
  EXPECT_TRUE(done.get_future().get() != nullptr);
  EXPECT_TRUE(tx.send(5));
  EXPECT_EQ(rt.block_on(rx.recv()), 5);
}

}  // namespace
}  // namespace vantoria_core::sync
