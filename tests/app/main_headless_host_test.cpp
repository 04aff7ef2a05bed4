#include "app/main/headless_host.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "core/sync/queue.h"

using namespace vantoria_app::main;
using vantoria_app::config::HostCommand;
using vantoria_app::config::HostConfig;
using vantoria_app::config::HostStatus;
using vantoria_core::AppResult;
using vantoria_core::ChainError;
using namespace std::chrono_literals;

namespace {

namespace sync = vantoria_core::sync;

using StatusTx = sync::WatchSender<HostStatus>;
using CommandRx = sync::Receiver<HostCommand>;

HostStatus offline(std::string reason, std::chrono::nanoseconds retry_in) {
  return HostStatus{HostStatus::Offline{std::move(reason), retry_in}};
}

// Lines the runner printed, also handed to the task so it can wait for them.
struct Printed {
  std::mutex lock;
  std::vector<std::string> lines;
  sync::UnboundedChannel<std::string> seen = sync::make_unbounded_channel<std::string>();

  RunnerConsole console(int signal = SIGINT) {
    return RunnerConsole{signal, [this](const std::string& line) {
                           std::lock_guard<std::mutex> guard(lock);
                           lines.push_back(line);
                           seen.tx.send(line);
                         }};
  }
};

TEST(HeadlessHost, OfflineLineTruncatesToWholeSeconds) {
  EXPECT_EQ(offline_line({"conexão recusada", 1500ms}),
            "sem ligação com o servidor (conexão recusada); nova tentativa em 1s");
  EXPECT_EQ(offline_line({"x", 0ns}), "sem ligação com o servidor (x); nova tentativa em 0s");
  EXPECT_EQ(offline_line({"x", 30s}), "sem ligação com o servidor (x); nova tentativa em 30s");
}

TEST(HeadlessHost, PrintsOfflineStatusesAndEndsWithTheTaskResult) {
  Printed printed;
  HostTask task = [&](HostConfig config, StatusTx status, CommandRx) -> asio::awaitable<AppResult<void>> {
    EXPECT_EQ(config.server, "relay:7000");
    status.send(HostStatus{HostStatus::Waiting{"abc"}});
    status.send(offline("conexão recusada", 1500ms));
    co_await printed.seen.rx.recv();  // the runner has printed it
    status.send(HostStatus{HostStatus::InSession{}});
    status.send(offline("servidor recusou: este dispositivo foi substituído", 0ns));
    co_return ChainError::message("servidor recusou: este dispositivo foi substituído");
  };
  HostConfig config;
  config.server = "relay:7000";
  AppResult<void> result = run_headless_host(std::move(config), task, printed.console());

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(), "servidor recusou: este dispositivo foi substituído");
  std::lock_guard<std::mutex> guard(printed.lock);
  EXPECT_EQ(printed.lines,
            (std::vector<std::string>{
                "sem ligação com o servidor (conexão recusada); nova tentativa em 1s",
                "sem ligação com o servidor (servidor recusou: este dispositivo foi substituído); "
                "nova tentativa em 0s"}));
}

TEST(HeadlessHost, TaskGetsTheCommandQueueAndAnEndedTaskSucceeds) {
  Printed printed;
  HostTask task = [&](HostConfig, StatusTx, CommandRx commands) -> asio::awaitable<AppResult<void>> {
    // The runner sends nothing but keeps its end open while the task runs.
    EXPECT_TRUE(commands.valid());
    EXPECT_EQ(commands.size(), 0u);
    co_return AppResult<void>{};
  };
  EXPECT_TRUE(run_headless_host(HostConfig{}, task, printed.console()).ok());
  EXPECT_TRUE(printed.lines.empty());
}

TEST(HeadlessHost, CtrlCEndsWithSuccessAndStopsTheTask) {
  auto task_gone = std::make_shared<std::atomic<bool>>(false);
  auto never = sync::make_channel<int>(1);  // the test keeps the sender: nothing ever arrives
  HostTask task = [task_gone, &never](HostConfig, StatusTx, CommandRx) -> asio::awaitable<AppResult<void>> {
    struct Guard {
      std::shared_ptr<std::atomic<bool>> flag;
      ~Guard() { *flag = true; }
    } guard{task_gone};
    ::raise(SIGINT);  // taken by the runner, not by the default action
    co_await never.rx.recv();
    co_return ChainError::message("não deveria terminar");
  };
  Printed printed;
  AppResult<void> result = run_headless_host(HostConfig{}, task, printed.console());
  EXPECT_TRUE(result.ok()) << result.error().display();
  EXPECT_TRUE(*task_gone) << "the runtime shutdown ends the task";
}

TEST(HeadlessHost, WithoutACtrlCWatchItWaitsForTheTask) {
  // An impossible signal number makes the watch fail; the runner must not report success but
  // keep waiting for the task and return its result.
  Printed printed;
  HostTask task = [&](HostConfig, StatusTx status, CommandRx) -> asio::awaitable<AppResult<void>> {
    status.send(offline("rede fora", 2s));
    co_await printed.seen.rx.recv();
    co_return ChainError::message("recusa final");
  };
  AppResult<void> result = run_headless_host(HostConfig{}, task, printed.console(100000));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(), "recusa final");
  EXPECT_EQ(printed.lines.size(), 1u);
}

TEST(HeadlessHost, InternalFailureOfTheTaskIsAnError) {
  HostTask task = [](HostConfig, StatusTx, CommandRx) -> asio::awaitable<AppResult<void>> {
    throw std::runtime_error("invariante quebrada");
    co_return AppResult<void>{};
  };
  Printed printed;
  AppResult<void> result = run_headless_host(HostConfig{}, task, printed.console());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(),
            "a tarefa do cliente terminou com falha interna: invariante quebrada");
}

}  // namespace
