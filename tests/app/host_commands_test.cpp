#include "app/host/host_commands.h"

#include "app/host_testing.h"

namespace {

using namespace host_test;
using vantoria_app::config::HostCommand;
using vantoria_app::host::forward_input_blocked;
using vantoria_app::host::host_ui_commands;
using vantoria_app::host::HostShared;
namespace sync = vantoria_core::sync;

struct CommandsFixture {
  std::shared_ptr<SleepRecord> sleeps = std::make_shared<SleepRecord>();
  HostConfig config = test_host_config();
  std::shared_ptr<HostShared> shared = std::make_shared<HostShared>(config, recording_sleep(sleeps));
  sync::UnboundedChannel<HostCommand> commands = sync::make_unbounded_channel<HostCommand>();
  sync::Channel<wire::Message> session = sync::make_channel<wire::Message>(16);

  // Runs the command task over everything sent so far, then lets the guards' short sleeps pass.
  void run_commands() {
    commands.tx.reset();
    auto task = [this]() -> asio::awaitable<bool> {
      co_await host_ui_commands(std::move(commands.rx), shared);
      co_await pause_for(std::chrono::milliseconds(100));
      co_return true;
    };
    ASSERT_TRUE(run(task()));
  }
  std::vector<wire::Message> queued() {
    std::vector<wire::Message> out;
    while (auto item = session.rx.try_recv()) out.push_back(std::move(*item));
    return out;
  }
};

TEST(HostUiCommands, EndSessionWithoutASessionDoesNothing) {
  LogCapture logs;
  CommandsFixture fixture;
  fixture.commands.tx.send(HostCommand{HostCommand::EndSession{}});
  fixture.run_commands();
  EXPECT_TRUE(logs.messages().empty());
  EXPECT_TRUE(fixture.sleeps->snapshot().empty());  // no guard
  EXPECT_EQ(fixture.shared->drop_request.get(), 0u);
}

TEST(HostUiCommands, EndSessionQueuesByeAndTheGuardDropsAStuckSession) {
  LogCapture logs;
  CommandsFixture fixture;
  fixture.shared->set_session_sender(fixture.session.tx);
  fixture.shared->session_seq.store(4);
  fixture.shared->in_session.store(true);
  fixture.commands.tx.send(HostCommand{HostCommand::EndSession{}});
  fixture.commands.tx.send(HostCommand{HostCommand::EndSession{}});
  fixture.run_commands();
  EXPECT_EQ(fixture.queued(), (std::vector<wire::Message>{wire::Message{wire::Bye{}}, wire::Message{wire::Bye{}}}));
  EXPECT_EQ(logs.count("interface pediu para encerrar a sessão"), 2u);
  EXPECT_EQ(fixture.sleeps->snapshot(), (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(5),
                                                                               std::chrono::seconds(5)}));
  // Two guards for the same running session: two drops.
  EXPECT_EQ(logs.count("suporte não encerrou a tempo; derrubando a sessão"), 2u);
  EXPECT_EQ(fixture.shared->drop_request.get(), 2u);
}

TEST(HostUiCommands, TheGuardLeavesAnEndedOrNewerSessionAlone) {
  for (bool still_running : {false, true}) {
    LogCapture logs;
    CommandsFixture fixture;
    // While the guard sleeps, a newer session begins (when the old one is still marked running).
    auto target = std::make_shared<HostShared*>(nullptr);
    vantoria_app::host::SleepFn newer_session = [target](std::chrono::nanoseconds) -> asio::awaitable<void> {
      (*target)->session_seq.store(2);
      co_return;
    };
    fixture.shared = std::make_shared<HostShared>(fixture.config, newer_session);
    *target = fixture.shared.get();
    fixture.shared->set_session_sender(fixture.session.tx);
    fixture.shared->session_seq.store(1);
    fixture.shared->in_session.store(still_running);
    fixture.commands.tx.send(HostCommand{HostCommand::EndSession{}});
    fixture.run_commands();
    EXPECT_EQ(fixture.shared->drop_request.get(), 0u);
    EXPECT_EQ(logs.count("suporte não encerrou a tempo; derrubando a sessão"), 0u);
  }
}

TEST(HostUiCommands, EndSessionDoesNotHangOnAQueueNobodyDrains) {
  CommandsFixture fixture;
  auto full = sync::make_channel<wire::Message>(1);
  full.tx.try_send(wire::Message{wire::Ping{}});
  fixture.shared->set_session_sender(full.tx);
  fixture.shared->in_session.store(true);
  fixture.commands.tx.send(HostCommand{HostCommand::EndSession{}});
  fixture.commands.tx.reset();
  // The guard drops the session; the host task then clears the sender and the queue closes.
  auto drops = fixture.shared->drop_request.subscribe();
  auto on_drop = [&]() -> asio::awaitable<void> {
    co_await drops.changed();
    fixture.shared->set_session_sender(std::nullopt);
    full.rx.reset();
  };
  auto task = [&]() -> asio::awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    auto commands = host_ui_commands(std::move(fixture.commands.rx), fixture.shared);
    auto other = on_drop();
    co_await (std::move(commands) && std::move(other));
    co_return true;
  };
  ASSERT_TRUE(run(task(), 2, std::chrono::seconds(10)));
  EXPECT_EQ(fixture.shared->drop_request.get(), 1u);
}

TEST(HostUiCommands, RemoteControlAndUnattendedKey) {
  LogCapture logs;
  CommandsFixture fixture;
  auto key = std::make_shared<const vantoria_core::crypto::SecretKey>();
  fixture.commands.tx.send(HostCommand{HostCommand::SetRemoteControl{false}});
  fixture.commands.tx.send(HostCommand{HostCommand::SetUnattended{key}});
  fixture.run_commands();
  EXPECT_FALSE(fixture.shared->remote_control_enabled.load());
  EXPECT_EQ(fixture.shared->unattended_key(), key);
  EXPECT_EQ(logs.fields_of("controle remoto alterado pela interface"),
            (std::vector<vantoria_app::host::LogFields>{{{"allowed", "false"}}}));
  EXPECT_EQ(logs.count("acesso não supervisionado alterado; vale a partir da próxima sessão"), 1u);

  CommandsFixture in_session;
  in_session.shared->set_session_sender(in_session.session.tx);
  in_session.commands.tx.send(HostCommand{HostCommand::SetRemoteControl{true}});
  in_session.commands.tx.send(HostCommand{HostCommand::SetUnattended{nullptr}});
  in_session.run_commands();
  EXPECT_TRUE(in_session.shared->remote_control_enabled.load());
  EXPECT_EQ(in_session.queued(), (std::vector<wire::Message>{wire::Message{wire::SessionInfo{true}}}));
  EXPECT_EQ(in_session.shared->unattended_key(), nullptr);
}

TEST(ForwardInputBlocked, OneNoticeAtTheFirstRefusal) {
  for (bool refused : {true, false}) {
    auto flag = sync::make_watch<bool>(false);
    auto queue = sync::make_channel<wire::Message>(16);
    auto thread_side = [&]() -> asio::awaitable<void> {
      flag.tx.send(false);
      co_await pause_for(std::chrono::milliseconds(20));
      if (refused) {
        flag.tx.send(true);
        co_await pause_for(std::chrono::milliseconds(20));
        flag.tx.send(false);
        flag.tx.send(true);
      }
      flag.tx.reset();  // the injection thread ended
    };
    auto task = [&]() -> asio::awaitable<bool> {
      using namespace asio::experimental::awaitable_operators;
      auto forward = forward_input_blocked(std::move(flag.rx), queue.tx);
      auto other = thread_side();
      co_await (std::move(forward) && std::move(other));
      co_return true;
    };
    ASSERT_TRUE(run(task()));
    queue.tx.reset();
    std::vector<wire::Message> sent;
    while (auto item = queue.rx.try_recv()) sent.push_back(std::move(*item));
    EXPECT_EQ(sent.size(), refused ? 1u : 0u);
    if (refused) {
      EXPECT_EQ(sent[0], wire::Message{wire::NoticeKind::InputBlocked});
    }
  }
}


// A client window that closed: a running session is ended with Bye before the runtime stops.
struct ClosingCase {
  const char* name;
  bool in_session;
  bool host_ends_it;  // the host task answers EndSession by leaving the session
  bool task_gone;     // the host task has ended (its status sender is gone)
  bool ended;
  size_t end_commands;
};

class EndSessionBeforeExit : public ::testing::TestWithParam<ClosingCase> {};

TEST_P(EndSessionBeforeExit, AsksOnceAndWaitsForTheEnd) {
  const ClosingCase& c = GetParam();
  using vantoria_app::config::HostStatus;
  HostStatus start{HostStatus::Waiting{}};
  if (c.in_session) start = HostStatus{HostStatus::InSession{}};
  auto status = sync::make_watch(start);
  auto commands = sync::make_channel<HostCommand>(16);
  if (c.task_gone) status.tx.reset();
  size_t end_commands = 0;
  std::thread host([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto command = commands.rx.blocking_recv_until(until);
    if (!command.ok()) return;
    ++end_commands;
    if (c.host_ends_it) status.tx.send(HostStatus{HostStatus::Waiting{}});
  });
  const bool ended =
      vantoria_app::host::end_session_before_exit(status.rx, commands.tx, std::chrono::milliseconds(300));
  commands.tx.reset();
  host.join();
  EXPECT_EQ(ended, c.ended);
  EXPECT_EQ(end_commands, c.end_commands);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndSessionBeforeExit,
                         ::testing::Values(ClosingCase{"NoSession", false, false, false, true, 0},
                                           ClosingCase{"SessionEnds", true, true, false, true, 1},
                                           ClosingCase{"SessionHangs", true, false, false, false, 1},
                                           ClosingCase{"TaskGone", true, false, true, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
