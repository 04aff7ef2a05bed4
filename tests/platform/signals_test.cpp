// The close signals of a window program: blocked for every thread, taken by one watcher, and
// let through again for the programs it starts.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "platform/helpers/process.h"
#include "platform/signals/close_signals.h"

namespace {

using vantoria_platform::signals::block_close_signals;
using vantoria_platform::signals::CloseSignalWatcher;

// Blocked before the test makes any thread, as the program does.
class CloseSignals : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { block_close_signals(); }
};

TEST_P(CloseSignals, ASignalToTheProcessReachesTheWatcherAndDoesNotEndIt) {
  auto seen = std::make_shared<std::promise<int>>();
  auto once = std::make_shared<std::once_flag>();
  auto started = CloseSignalWatcher::start([seen, once](int number) {
    std::call_once(*once, [&] { seen->set_value(number); });
  });
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CloseSignalWatcher>>(started));
  std::future<int> taken = seen->get_future();
  ASSERT_EQ(::kill(::getpid(), GetParam()), 0);
  ASSERT_EQ(taken.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(taken.get(), GetParam());
  // Dropping the watcher stops its thread; its own wake-up is not taken for a close request.
}

INSTANTIATE_TEST_SUITE_P(TermIntHup, CloseSignals, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

// The blocked signals of the calling program and of a program it starts, from /proc.
unsigned long long blocked_of(const std::string& status) {
  const auto at = status.find("SigBlk:");
  if (at == std::string::npos) return ~0ull;
  return std::stoull(status.substr(at + 7), nullptr, 16);
}

TEST(CloseSignalsChild, AStartedProgramCanBeAskedToEnd) {
  block_close_signals();
  const auto bit = [](int number) { return 1ull << (number - 1); };
  auto parent = vantoria_platform::helpers::run_program({"cat", "/proc/" + std::to_string(::getpid()) + "/task/" +
                                                                    std::to_string(::gettid()) + "/status"});
  ASSERT_TRUE(parent.ok());
  ASSERT_NE(blocked_of(parent->out) & bit(SIGTERM), 0u);
  auto child = vantoria_platform::helpers::run_program({"cat", "/proc/self/status"});
  ASSERT_TRUE(child.ok());
  const unsigned long long blocked = blocked_of(child->out);
  for (int number : {SIGTERM, SIGINT, SIGHUP}) EXPECT_EQ(blocked & bit(number), 0u) << number;
}

}  // namespace
