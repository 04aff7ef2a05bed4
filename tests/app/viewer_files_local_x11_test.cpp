// The support window's file manager working on this computer while the window keeps drawing
// (Xvfb, OpenGL): a large copy dragged onto a folder, and a folder slow to list. The window is
// driven as the program drives it: a frame only when something asks for one (here a stand-in for
// the remote picture, which asks many times a second), so the end of a copy must wake it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "app/render_testing.h"
#include "app/viewer/viewer_seams.h"
#include "app/viewer/viewer_window.h"
#include "core/sync_runtime.h"
#include "support/temp_dir.h"
#include "support/time_bound.h"

// Last: the native header brings Xlib's macros.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace vantoria_app::viewer {
namespace {

using namespace std::chrono_literals;
using render::GuiContext;
using render::RecordedItem;
using render::TextRecorder;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const render::Attempt kOpenGl{render::RenderBackend::OpenGl, false};

void xdotool(const std::string& arguments) {
  const std::string command = "xdotool " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void move_to(GuiContext& gui, float x, float y) {
  const std::string id = std::to_string(glfwGetX11Window(gui.window()));
  xdotool("mousemove --window " + id + " " + std::to_string(static_cast<int>(x)) + " " + std::to_string(static_cast<int>(y)));
}
void point_at(GuiContext& gui, const RecordedItem& item) {
  move_to(gui, item.rect.x + item.rect.width / 2, item.rect.y + item.rect.height / 2);
}

// The remote picture's stand-in: asks the window for a frame every 10 ms until stopped.
class Picture {
 public:
  void start(render::RepaintHandle repaint) {
    if (thread_.joinable()) return;
    thread_ = std::thread([this, repaint] {
      while (!stopped_) {
        repaint.request_repaint();
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  void stop() {
    stopped_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ~Picture() { stop(); }

 private:
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

// step(gui, number, seen): before each frame, with the last finished frame; false ends the test.
using Step = std::function<bool(GuiContext&, int, const TextRecorder&)>;

// The support window, drawn only on request. Each frame also asks for one more in `kHangBound`
// so that a test waiting for a wake that never comes still ends.
class SupportWindow : public render::WindowApp {
 public:
  static constexpr auto kHangBound = 60s;
  SupportWindow(ViewerApp& app, Step step, bool& done) : app_(app), step_(std::move(step)), done_(done) {}
  void draw_frame(GuiContext& gui, render::Frame& frame) override {
    if (done_ || frames_ > 5000) {
      if (!done_) ADD_FAILURE() << "frames ran out; the last frame: " << gui.recorder().frame_text();
      frame.close();
      return;
    }
    if (!step_(gui, frames_, gui.recorder())) {
      done_ = true;
      gui.request_repaint();
    }
    viewer_window_update(app_, gui, frame);
    ++frames_;
    gui.repaint().request_repaint_after(vantoria_test::hang_bound(std::chrono::milliseconds(kHangBound)));
  }

 private:
  ViewerApp& app_;
  Step step_;
  bool& done_;  // the test's: the window is gone when it is read
  int frames_ = 0;
};

// A session that runs until the window goes, taking the window's commands.
ConnectTask idle_session() {
  return [](technician::ConnectParams params) -> asio::awaitable<vantoria_core::AppResult<void>> {
    technician::CommandReceiver commands = std::move(params.commands);
    while (co_await commands.recv()) {
    }
    co_return vantoria_core::AppResult<void>{};
  };
}

class LocalFilesInTheWindow : public ::testing::Test {
 protected:
  sync_test::Runtime runtime{2};
  technician::ViewerSharedHandle shared = technician::make_viewer_shared();
  std::unique_ptr<ViewerApp> app = std::make_unique<ViewerApp>(
      runtime.io.get_executor(), config::ConnectConfig{"127.0.0.1:7000", config::ServerKey{}, true}, shared);

  void SetUp() override {
    app->connect_task = idle_session();
    begin_connect(*app, *vantoria_core::id::parse_device_id("123456789"), "pw");
  }
  void TearDown() override { app.reset(); }

  void run(const Step& step) {
    render::WindowSettings settings;
    settings.title = "Kelvano — Suporte";
    settings.inner_width = 1280;
    settings.inner_height = 800;
    render::RunnerOptions options;
    options.vsync = false;
    bool done = false;
    auto result = render::run_native(
        kOpenGl, settings,
        [&](GuiContext& gui) -> vantoria_core::Result<std::unique_ptr<render::WindowApp>, std::string> {
          render::setup_ui_context(gui);
          gui.recorder().set_enabled(true);
          return std::unique_ptr<render::WindowApp>(std::make_unique<SupportWindow>(*app, step, done));
        },
        options);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(done) << "the window closed before the test was over";
  }

  // "Arquivos" opened, the local pane on `folder`; the client answers with an empty folder, so
  // that no pane waits (a waiting pane's spinner asks for frames of its own).
  void open_files_on(const fs::path& folder) {
    app->files_open = true;
    seams::files_opened(*app);
    viewer_files::open_local_dir(app->files, folder.string());
    ASSERT_TRUE(app->files.awaited_listing);
    technician::push_dir_listing(*shared, *app->files.awaited_listing, vantoria_core::wire::DirListing{"/c", "/", {}},
                                 std::nullopt);
  }
};

// A file of `size` bytes that reads as zeros without taking the disk: the copy still writes them all.
void sparse_file(const fs::path& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// Anything in `folder` but `name`: the copy's work file while it is being written.
bool copy_in_progress(const fs::path& folder, const std::string& name) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename() != name) return true;
  }
  return false;
}

// A file dragged onto a folder of the same pane is copied there on a worker: the window keeps
// drawing while the bytes are written, and the copy's end ("pronto", the pane listed again) is
// shown without any input once the remote picture has stopped asking for frames.
TEST_F(LocalFilesInTheWindow, ALargeCopyKeepsTheWindowDrawingAndShowsItsEnd) {
  constexpr off_t kSize = off_t{512} << 20;
  vantoria_test::TempDir folder("copia_grande");
  sparse_file(folder / "grande.bin", kSize);
  fs::create_directory(folder / "destino");
  Picture picture;
  int phase = 0;
  int at = 0;
  int frames_while_copying = 0;
  Clock::time_point last_frame = Clock::now();
  Clock::duration end_waited{};
  run([&](GuiContext& gui, int n, const TextRecorder& seen) {
    const Clock::time_point now = Clock::now();
    const Clock::duration since_last = now - last_frame;
    last_frame = now;
    if (n == 0) {
      picture.start(gui.repaint());
      open_files_on(folder.path());
      return true;
    }
    switch (phase) {
      case 0:  // the file pressed, once both rows are shown
        if (const RecordedItem* source = seen.find("grande.bin"); source && seen.find("destino")) {
          point_at(gui, *source);
          xdotool("mousedown 1");
          phase = 1;
          at = n;
        }
        return true;
      case 1:  // dragged onto the folder's row and let go there
        if (n == at + 2) move_to(gui, 400, 400);
        if (n == at + 4) {
          const RecordedItem* target = seen.find("destino");
          EXPECT_TRUE(target && app->files.manager.drag) << seen.frame_text();
          if (!target) return false;
          point_at(gui, *target);
        }
        if (n == at + 6) {
          xdotool("mouseup 1");
          phase = 2;
        }
        return true;
      case 2:  // frames drawn while the copy's work file is being written
        if (copy_in_progress(folder / "destino", "grande.bin")) {
          if (++frames_while_copying == 3) picture.stop();
          return true;
        }
        if (!seen.find("pronto")) {
          // Nothing but the copy's end (or the hang bound) wakes the window once the picture stopped.
          if (!fs::exists(folder / "destino/grande.bin")) return true;
          end_waited = since_last;
          phase = 3;
          return true;
        }
        phase = 3;
        [[fallthrough]];
      default:
        if (!seen.find("pronto")) return true;
        picture.stop();
        EXPECT_TRUE(seen.find("grande.bin"));
        render::testing::save_screenshot("viewer_files_local_copy_done.png");
        return false;
    }
  });
  picture.stop();
  EXPECT_GE(frames_while_copying, 3) << "the window stopped drawing while the file was copied";
  EXPECT_LT(end_waited, std::chrono::duration_cast<Clock::duration>(vantoria_test::hang_bound(SupportWindow::kHangBound) / 2))
      << "the copy's end was shown only when something else woke the window";
  std::error_code error;
  EXPECT_EQ(fs::file_size(folder / "destino/grande.bin", error), static_cast<uintmax_t>(kSize));
}

// A folder with thousands of long names is read on a worker: the window draws frames while the
// pane still shows the folder it showed, then the new folder's entries.
TEST_F(LocalFilesInTheWindow, AFolderSlowToListDoesNotStopTheWindow) {
  vantoria_test::TempDir folder("lista_lenta");
  fs::create_directory(folder / "muitos");
  std::ofstream(folder / "sozinho.txt") << "x";
  // Long names that lower-casing and sorting must work through.
  const std::string stem = [] {
    std::string text;
    for (int i = 0; i < 15; ++i) text += "ÁÉÎÕÜÇ";
    return text;
  }();
  for (int i = 0; i < 4000; ++i) std::ofstream(folder / "muitos" / (stem + std::to_string(i) + ".txt"));
  Picture picture;
  int phase = 0;
  int frames_while_listing = 0;
  run([&](GuiContext& gui, int n, const TextRecorder& seen) {
    if (n == 0) {
      picture.start(gui.repaint());
      open_files_on(folder.path());
      return true;
    }
    switch (phase) {
      case 0:  // a double click on the folder's row
        if (const RecordedItem* row = seen.find("muitos"); row && seen.find("sozinho.txt")) {
          point_at(gui, *row);
          xdotool("click --repeat 2 --delay 80 1");
          phase = 1;
        }
        return true;
      case 1: {  // until the folder is open: frames that still show the old one, marked as loading
        const viewer_files::FilePane& pane = app->files.manager.local_pane;
        if (pane.folder == (folder / "muitos").string()) {
          phase = 2;
          return true;
        }
        if (pane.loading && seen.find("sozinho.txt") && ++frames_while_listing == 2) {
          render::testing::save_screenshot("viewer_files_local_listing.png");
        }
        return true;
      }
      default:
        picture.stop();
        EXPECT_TRUE(seen.find_containing("4000 itens")) << seen.frame_text();
        return false;
    }
  });
  EXPECT_GE(frames_while_listing, 2) << "the window stopped drawing while the folder was read";
}

}  // namespace
}  // namespace vantoria_app::viewer
