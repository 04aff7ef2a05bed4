// The support window with the file manager, from a scripted session (Xvfb, OpenGL): the
// "Arquivos" button lists both roots, and files dropped on the window go to the client.
// xdotool cannot drop files, so the drop is the event the window system's drop callback makes.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "app/render_testing.h"
#include "app/viewer/viewer_seams.h"
#include "app/viewer/viewer_window.h"
#include "core/sync_runtime.h"
#include "core/transfer/table.h"
#include "support/temp_dir.h"

namespace vantoria_app::viewer {
namespace {

using namespace std::chrono_literals;
using render::GuiContext;
using technician::ConnectParams;
using technician::SessionCommand;
using vantoria_core::AppResult;
namespace transfer = vantoria_core::transfer;
namespace fs = std::filesystem;

const render::Attempt kOpenGl{render::RenderBackend::OpenGl, false};

struct Sessions {
  std::mutex lock;
  std::vector<SessionCommand> commands;
};

ConnectTask recording_sessions(std::shared_ptr<Sessions> sessions) {
  return [sessions](ConnectParams params) -> asio::awaitable<AppResult<void>> {
    technician::CommandReceiver commands = std::move(params.commands);
    for (;;) {
      std::optional<SessionCommand> command = co_await commands.recv();
      if (!command) break;
      std::lock_guard<std::mutex> guard(sessions->lock);
      sessions->commands.push_back(std::move(*command));
    }
    co_return AppResult<void>{};
  };
}

class FilesInTheWindow : public ::testing::Test {
 protected:
  sync_test::Runtime runtime{2};
  std::shared_ptr<Sessions> sessions = std::make_shared<Sessions>();
  technician::ViewerSharedHandle shared = technician::make_viewer_shared();
  vantoria_core::sync::Channel<vantoria_core::wire::Message> file_queue =
      vantoria_core::sync::make_channel<vantoria_core::wire::Message>(8);
  std::unique_ptr<ViewerApp> app;

  void SetUp() override {
    app = std::make_unique<ViewerApp>(runtime.io.get_executor(),
                                      config::ConnectConfig{"127.0.0.1:7000", config::ServerKey{}, true}, shared);
    app->connect_task = recording_sessions(sessions);
  }
  // The session's table, as the session loop hands it over once it runs.
  void session_table() { technician::set_viewer_transfers(*shared, transfer::file_transfers_with_new_rows(file_queue.tx, {})); }
  void TearDown() override { app.reset(); }

  void run(const std::function<bool(GuiContext&, int, const render::TextRecorder&)>& step) {
    render::WindowSettings settings;
    settings.title = "Kelvano — Suporte";
    settings.inner_width = 1280;
    settings.inner_height = 800;
    bool done = false;
    auto result = render::testing::run_test_app(
        kOpenGl,
        [&](GuiContext& gui, render::Frame& frame, int number) {
          if (done) {
            frame.close();
            return;
          }
          if (!step(gui, number, gui.recorder())) done = true;
          viewer_window_update(*app, gui, frame);
        },
        200, settings);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(done) << "the window closed before the test was over";
  }

  std::vector<SessionCommand> commands(size_t at_least) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> guard(sessions->lock);
        if (sessions->commands.size() >= at_least) return sessions->commands;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard<std::mutex> guard(sessions->lock);
    return sessions->commands;
  }
};

TEST_F(FilesInTheWindow, DroppedFilesGoToTheClientWhileTheSessionRuns) {
  vantoria_test::TempDir scratch("soltos");
  std::ofstream(scratch / "a.txt") << "a";
  fs::create_directories(scratch / "pasta");
  fs::create_symlink(scratch / "a.txt", scratch / "elo");
  const std::vector<std::string> dropped = {(scratch / "pasta").string(), (scratch / "a.txt").string(),
                                            (scratch / "elo").string(), (scratch / "sumiu").string()};
  begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
  run([&](GuiContext& gui, int n, const render::TextRecorder& seen) {
    switch (n) {
      case 0:
        session_table();
        return true;
      case 1:
        EXPECT_FALSE(app->files_open);
        gui.mutable_events().push_back(render::FileDropEvent{dropped, 300, 300});
        return true;
      case 2:
        return true;
      default:
        // The file manager opens for the transfer; its transfers panel and client pane show.
        EXPECT_TRUE(app->files_open);
        EXPECT_TRUE(seen.find("Computador do cliente"));
        EXPECT_TRUE(seen.find("Arquivos (fechar)"));
        return false;
    }
  });
  const std::vector<SessionCommand> sent = commands(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::get<technician::ListDir>(sent[0]).path, std::nullopt);  // the client's roots
  const auto& send = std::get<technician::SendFile>(sent[1]);  // only the regular file
  EXPECT_EQ(send.local_file, scratch / "a.txt");
  EXPECT_EQ(send.remote_dir, std::nullopt);
  EXPECT_EQ(send.id, 1u);
}

TEST_F(FilesInTheWindow, ArquivosListsBothRootsOnce) {
  begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
  int opened_at = -1;
  run([&](GuiContext&, int n, const render::TextRecorder& seen) {
    if (n == 0) return true;
    if (opened_at < 0) {
      // What the "Arquivos" button does.
      app->files_open = true;
      seams::files_opened(*app);
      opened_at = n;
      return true;
    }
    if (n < opened_at + 2) return true;
    EXPECT_TRUE(seen.find("Seu computador"));
    EXPECT_TRUE(seen.find("/"));  // the local roots, read at once
    // Opening it again with the local pane filled asks for nothing more.
    app->files_open = false;
    app->files_open = true;
    seams::files_opened(*app);
    return false;
  });
  const std::vector<SessionCommand> sent = commands(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<technician::ListDir>(sent[0]).req, 1u);
}

}  // namespace
}  // namespace vantoria_app::viewer
