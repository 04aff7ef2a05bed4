// Starting and ending the support window's sessions, with a scripted connect task in place of the
// real one: what each session is given, which commands reach it, and how its end is shown.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/viewer/viewer_app.h"
#include "core/sync_runtime.h"
#include "core/wire/relay_message.h"

namespace vantoria_app::viewer {
namespace {

using namespace std::chrono_literals;
using technician::ConnectParams;
using technician::SessionCommand;
using namespace vantoria_app::technician;
using vantoria_core::AppResult;
using vantoria_core::ChainError;

// What the scripted sessions saw; each runs until its command queue closes.
struct Script {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<ConnectParams> started;  // display and commands moved out
  std::vector<std::vector<SessionCommand>> commands;
  int ended = 0;
  std::optional<ChainError> failure;  // what the sessions return

  template <typename Pred>
  bool wait(Pred pred) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, 5s, pred);
  }
};

ConnectTask scripted(std::shared_ptr<Script> script) {
  return [script](ConnectParams params) -> asio::awaitable<AppResult<void>> {
    technician::CommandReceiver commands = std::move(params.commands);
    size_t index = 0;
    {
      std::lock_guard<std::mutex> guard(script->lock);
      index = script->started.size();
      script->started.push_back(std::move(params));
      script->commands.emplace_back();
    }
    script->changed.notify_all();
    for (;;) {
      std::optional<SessionCommand> command = co_await commands.recv();
      if (!command) break;
      std::lock_guard<std::mutex> guard(script->lock);
      script->commands[index].push_back(std::move(*command));
      script->changed.notify_all();
    }
    std::lock_guard<std::mutex> guard(script->lock);
    ++script->ended;
    script->changed.notify_all();
    if (script->failure) co_return ChainError(*script->failure);
    co_return AppResult<void>{};
  };
}

size_t count_close(const std::vector<SessionCommand>& commands) {
  return static_cast<size_t>(std::count_if(commands.begin(), commands.end(), [](const SessionCommand& c) {
    return std::holds_alternative<technician::CloseSession>(c);
  }));
}

std::pair<std::string, bool> status_of(ViewerShared& shared) {
  std::lock_guard<std::mutex> guard(shared.status_lock);
  return {shared.status_text, shared.ended};
}

class ViewerSession : public ::testing::Test {
 protected:
  sync_test::Runtime runtime{2};
  std::shared_ptr<Script> script = std::make_shared<Script>();
  ViewerSharedHandle shared = make_viewer_shared();
  std::unique_ptr<ViewerApp> app;

  void SetUp() override {
    config::ConnectConfig config{"127.0.0.1:7000", config::ServerKey{}, true};
    app = std::make_unique<ViewerApp>(runtime.io.get_executor(), config, shared);
    app->connect_task = scripted(script);
  }
  void TearDown() override { app.reset(); }

  bool wait_ended_status() {
    for (int i = 0; i < 500; ++i) {
      if (status_of(*shared).second) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(ViewerSession, BeginConnectStoresTheTargetAndStartsOneSession) {
  auto id = vantoria_core::id::parse_device_id("123456789");
  begin_connect(*app, *id, " senha ");
  ASSERT_TRUE(script->wait([&] { return script->started.size() == 1; }));
  {
    std::lock_guard<std::mutex> guard(script->lock);
    const ConnectParams& params = script->started[0];
    EXPECT_EQ(params.server, "127.0.0.1:7000");
    EXPECT_TRUE(params.no_p2p);
    EXPECT_EQ(params.target, *id);
    EXPECT_EQ(params.password, " senha ");
    EXPECT_EQ(params.ping_interval, std::chrono::milliseconds(2000));
    EXPECT_FALSE(params.pong_limit);
  }
  ASSERT_TRUE(app->stored_target);
  EXPECT_EQ(app->stored_target->device_id, *id);
  EXPECT_EQ(app->window_requests.inner_size, std::make_pair(1280.0f, 800.0f));
  EXPECT_EQ(status_of(*shared), std::make_pair(std::string("conectando..."), false));
}

TEST_F(ViewerSession, CloseSessionQueuesOneCloseUntilTheNextSession) {
  begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
  close_session(*app);
  close_session(*app);
  send_input(*app, vantoria_core::wire::MouseMove{1, 2});
  ASSERT_TRUE(script->wait([&] { return script->commands.size() == 1 && script->commands[0].size() == 2; }));

  // Reconnect: the old queue closes (that session ends) and the new one takes a close again.
  start_viewer_session(*app);
  EXPECT_FALSE(app->close_sent);
  close_session(*app);
  ASSERT_TRUE(script->wait([&] { return script->commands.size() == 2 && script->commands[1].size() == 1; }));
  ASSERT_TRUE(script->wait([&] { return script->ended == 1; }));
  std::lock_guard<std::mutex> guard(script->lock);
  EXPECT_EQ(count_close(script->commands[0]), 1u);
  EXPECT_TRUE(std::holds_alternative<technician::SendInput>(script->commands[0][1]));
  EXPECT_EQ(count_close(script->commands[1]), 1u);
}

TEST_F(ViewerSession, CloseWithoutSessionOnlyMarksIt) {
  close_session(*app);
  EXPECT_TRUE(app->close_sent);
  start_viewer_session(*app);  // no target: nothing starts
  EXPECT_FALSE(app->command_sender);
  EXPECT_TRUE(script->started.empty());
}

TEST_F(ViewerSession, EndTexts) {
  // A session that ends without this side asking was ended by the client.
  begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
  ASSERT_TRUE(script->wait([&] { return script->started.size() == 1; }));
  app->command_sender.reset();
  ASSERT_TRUE(wait_ended_status());
  EXPECT_EQ(status_of(*shared), std::make_pair(std::string("o cliente encerrou a sessão"), true));

  start_viewer_session(*app);
  ASSERT_TRUE(script->wait([&] { return script->started.size() == 2; }));
  close_session(*app);
  app->command_sender.reset();
  ASSERT_TRUE(wait_ended_status());
  EXPECT_EQ(status_of(*shared), std::make_pair(std::string("sessão encerrada"), true));

  script->failure = ChainError::message("senha incorreta").context("autenticando");
  start_viewer_session(*app);
  EXPECT_EQ(status_of(*shared), std::make_pair(std::string("conectando..."), false));
  ASSERT_TRUE(script->wait([&] { return script->started.size() == 3; }));
  app->command_sender.reset();
  ASSERT_TRUE(wait_ended_status());
  EXPECT_EQ(status_of(*shared), std::make_pair(std::string("erro: autenticando: senha incorreta"), true));

  // An error whose own text begins with "erro" is not prefixed again.
  script->failure = ChainError::from(vantoria_core::CoreError::make_io(std::make_error_code(std::errc::broken_pipe)));
  start_viewer_session(*app);
  ASSERT_TRUE(script->wait([&] { return script->started.size() == 4; }));
  app->command_sender.reset();
  ASSERT_TRUE(wait_ended_status());
  const std::string text = status_of(*shared).first;
  EXPECT_EQ(text, "erro de E/S: Broken pipe (os error 32)");
}

TEST_F(ViewerSession, NewSessionClearsThePreviousView) {
  begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
  app->texture_size = TextureSize{1920, 1080};
  app->input.button_held = true;
  app->input.last_pointer = std::make_pair(1u, 2u);
  app->rates.frames_per_second = 30;
  app->rates.last_frame_seq = 99;
  app->files.awaited_listing = 4;
  app->files.pending_transfers.push_back(viewer_files::PendingTransfer{"/a", 3, false, true, true, {}});
  app->window_requests = {};
  start_viewer_session(*app);
  EXPECT_FALSE(app->texture_size.present());
  EXPECT_FALSE(app->input.button_held);
  EXPECT_FALSE(app->input.last_pointer);
  EXPECT_EQ(app->rates.frames_per_second, 0.0);
  EXPECT_EQ(app->rates.last_frame_seq, 0u);
  EXPECT_FALSE(app->files.awaited_listing);
  EXPECT_TRUE(app->files.pending_transfers.empty());
  EXPECT_FALSE(app->window_requests.inner_size);  // Reconectar keeps the window's size
}

TEST_F(ViewerSession, OtherDeviceReturnsToTheFormWithTheIdKept) {
  app->id_input = "123 456 789";
  begin_connect(*app, *vantoria_core::id::parse_device_id(app->id_input), "pw");
  app->password_input = "typed again";
  app->connect_error = "x";
  app->files_open = true;
  app->focus_id_input = false;
  set_viewer_status(*shared, "sessão encerrada", true);
  return_to_connect_form(*app);

  EXPECT_FALSE(app->stored_target);
  EXPECT_FALSE(app->command_sender);
  EXPECT_EQ(app->id_input, "123 456 789");
  EXPECT_TRUE(app->password_input.empty());
  EXPECT_FALSE(app->connect_error);
  EXPECT_TRUE(app->focus_id_input);
  EXPECT_FALSE(app->files_open);
  EXPECT_EQ(app->window_requests.inner_size, std::make_pair(420.0f, 300.0f));
  EXPECT_EQ(status_of(*shared), std::make_pair(std::string("conectando..."), false));
  ASSERT_TRUE(script->wait([&] { return script->ended == 1; }));
  EXPECT_EQ(count_close(script->commands[0]), 1u);
}

// The client shows a new password after a refusal or an end: "Reconectar" asks for it.
TEST_F(ViewerSession, ReconnectAsksForThePasswordAgainWithTheIdKept) {
  app->id_input = "123456789";
  begin_connect(*app, *vantoria_core::id::parse_device_id(app->id_input), "old");
  set_viewer_status(*shared, "erro: senha incorreta", true);
  reconnect_form(*app);

  EXPECT_FALSE(app->stored_target);
  EXPECT_EQ(app->id_input, "123 456 789");
  EXPECT_TRUE(app->password_input.empty());
  EXPECT_TRUE(app->focus_password_input);
  EXPECT_FALSE(app->focus_id_input);
  ASSERT_TRUE(script->wait([&] { return script->ended == 1; }));
  std::lock_guard<std::mutex> guard(script->lock);
  EXPECT_EQ(script->started.size(), 1u);  // the refused password is not sent again
}

// While the client waits after this window's wrong password, the relay's "busy" says so.
TEST_F(ViewerSession, BusyDuringTheClientsPauseSaysWhy) {
  const auto id = *vantoria_core::id::parse_device_id("123456789");
  const std::string busy = vantoria_core::wire::relay_error_text(vantoria_core::wire::RelayErrorCode::TargetBusy);
  auto attempt = [&](vantoria_core::CoreError error, size_t nth) {
    script->failure = ChainError::from(std::move(error)).context("conectando");
    begin_connect(*app, id, "pw");
    EXPECT_TRUE(script->wait([&] { return script->started.size() == nth; }));
    app->command_sender.reset();
    EXPECT_TRUE(wait_ended_status());
    return status_of(*shared).first;
  };
  EXPECT_EQ(attempt(vantoria_core::CoreError::server(busy), 1), "erro: conectando: servidor recusou: " + busy);
  EXPECT_EQ(attempt(vantoria_core::CoreError::bad_password(), 2), "erro: conectando: senha incorreta");
  EXPECT_EQ(app->refused->count, 1u);
  app->refused->count = 5;  // the fifth in a row: the client waits 32 s, longer than any slow machine takes here
  const std::string paused = attempt(vantoria_core::CoreError::server(busy), 3);
  const std::string prefix = "o cliente está aguardando após uma senha errada; tente de novo em ";
  ASSERT_EQ(paused.rfind(prefix, 0), 0u) << paused;
  const int left = std::stoi(paused.substr(prefix.size()));
  EXPECT_TRUE(left >= 1 && left <= 32) << paused;
  // A session that ran resets the count, as on the client.
  script->failure.reset();
  begin_connect(*app, id, "pw");
  ASSERT_TRUE(script->wait([&] { return script->started.size() == 4; }));
  app->command_sender.reset();
  ASSERT_TRUE(wait_ended_status());
  EXPECT_EQ(app->refused->count, 0u);
}

TEST_F(ViewerSession, ClosingTheWindowEndsTheRunningSession) {
  begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
  ASSERT_TRUE(script->wait([&] { return script->started.size() == 1; }));
  app.reset();  // the window's state goes away with the window
  std::lock_guard<std::mutex> guard(script->lock);
  EXPECT_EQ(script->ended, 1);  // waited for, not left running
  EXPECT_EQ(count_close(script->commands[0]), 1u);
}

}  // namespace
}  // namespace vantoria_app::viewer
