// A window that sleeps between bursts of activity still draws what needs a later frame: a menu
// opened by a click, a worker's result, all without any further input; and an animation does not
// keep it drawing.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/render/settle.h"
#include "app/render/ui.h"
#include "app/render_testing.h"
#include "support/time_bound.h"

// Last: the native header brings Xlib's macros.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace vantoria_app::render {
namespace {

using namespace std::chrono_literals;
using WindowTask = std::function<void(GuiContext&)>;

void xdotool(const std::string& arguments) {
  const std::string command = "xdotool " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A window that draws only when woken (input, a repaint request), like the program's windows.
class SleepyApp : public WindowApp {
 public:
  explicit SleepyApp(WindowTask draw) : draw_(std::move(draw)) {}

  void draw_frame(GuiContext& gui, Frame& frame) override {
    WindowTask task;
    {
      std::lock_guard guard(lock_);
      task = std::move(task_);
      task_ = nullptr;
    }
    // Before this frame's drawing: the recorder still holds the frame before it.
    if (task) task(gui);
    tasks_done_.fetch_add(task ? 1 : 0);
    if (quit_) frame.close();
    draw_(gui);
    frames_.fetch_add(1);
  }

  int frames() const { return frames_.load(); }
  int tasks_done() const { return tasks_done_.load(); }
  void set_task(WindowTask task) {
    std::lock_guard guard(lock_);
    task_ = std::move(task);
  }
  void quit() { quit_ = true; }

 private:
  WindowTask draw_;
  std::mutex lock_;
  WindowTask task_;
  std::atomic<int> frames_{0};
  std::atomic<int> tasks_done_{0};
  std::atomic<bool> quit_{false};
};

// The test's side of a sleepy window, on a thread of its own.
class Driver {
 public:
  Driver(SleepyApp& app, RepaintHandle repaint, unsigned long x_window)
      : app_(app), repaint_(std::move(repaint)), x_window_(std::to_string(x_window)) {}

  const std::string& x_window() const { return x_window_; }
  void request_repaint() const { repaint_.request_repaint(); }
  void request_repaint_after(std::chrono::milliseconds delay) const { repaint_.request_repaint_after(delay); }
  int frames() const { return app_.frames(); }

  // Waits until the window has drawn nothing for a while; false when it kept drawing.
  bool wait_until_asleep() const {
    const auto quiet = vantoria_test::hang_bound(std::chrono::milliseconds(500));
    const auto give_up = std::chrono::steady_clock::now() + vantoria_test::hang_bound(20s);
    int seen = app_.frames();
    auto still_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(20ms);
      const int now = app_.frames();
      if (now != seen) {
        seen = now;
        still_since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - still_since >= quiet) {
        return true;
      }
    }
    return false;
  }

  // Runs `task` on the window's thread at the start of the frame a repaint request wakes.
  bool on_window_thread(WindowTask task) {
    const int before = app_.tasks_done();
    app_.set_task(std::move(task));
    repaint_.request_repaint();
    const auto give_up = std::chrono::steady_clock::now() + vantoria_test::hang_bound(20s);
    while (app_.tasks_done() == before) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // What the last frame drawn before now recorded.
  RecordedFrame last_recorded() {
    RecordedFrame seen;
    EXPECT_TRUE(on_window_thread([&](GuiContext& gui) { seen = gui.recorder().last_frame(); }));
    return seen;
  }

  void close() {
    app_.quit();
    repaint_.request_repaint();
  }

 private:
  SleepyApp& app_;
  RepaintHandle repaint_;
  std::string x_window_;
};

// Runs a sleepy window drawing `draw` while `script` drives it from another thread.
void run_sleepy_window(WindowTask draw, const std::function<void(Driver&)>& script) {
  std::thread driver_thread;
  auto outcome = run_native(
      {RenderBackend::OpenGl, false}, WindowSettings{"janela que dorme"},
      [&](GuiContext& gui) -> vantoria_core::Result<std::unique_ptr<WindowApp>, std::string> {
        setup_ui_context(gui);
        gui.recorder().set_enabled(true);
        auto app = std::make_unique<SleepyApp>(draw);
        driver_thread = std::thread([&script, &app = *app, repaint = gui.repaint(),
                                     x_window = glfwGetX11Window(gui.window())] {
          Driver driver(app, repaint, x_window);
          script(driver);
          driver.close();
        });
        return std::unique_ptr<WindowApp>(std::move(app));
      },
      RunnerOptions{false, false});
  driver_thread.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
}

// The whole window as one ImGui window with no decoration.
bool begin_whole_window(const char* name) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  return ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
}

const RecordedItem* find_item(const RecordedFrame& frame, std::string_view text) {
  for (const RecordedItem& item : frame) {
    if (item.text == text) return &item;
  }
  return nullptr;
}

TEST(WindowSettle, AMenuOpenedByAClickIsDrawnWithoutFurtherInput) {
  run_sleepy_window(
      [](GuiContext&) {
        if (begin_whole_window("##fundo")) {
          ui::text("clique com o botão direito");
          if (ImGui::BeginPopupContextWindow("menu")) {
            ui::selectable("Copiar o ID", false);
            ui::selectable("Colar", false);
            ImGui::EndPopup();
          }
        }
        ImGui::End();
      },
      [](Driver& driver) {
        ASSERT_TRUE(driver.wait_until_asleep());
        const std::string id = driver.x_window();
        ASSERT_TRUE(driver.on_window_thread(
            [&](GuiContext&) { xdotool("mousemove --window " + id + " --sync 200 150"); }));
        ASSERT_TRUE(driver.wait_until_asleep());
        EXPECT_EQ(find_item(driver.last_recorded(), "Colar"), nullptr);
        // Press and release reach the window together, as from a quick click on a loaded machine.
        ASSERT_TRUE(driver.on_window_thread([](GuiContext&) { xdotool("click 3"); }));
        ASSERT_TRUE(driver.wait_until_asleep());
        testing::save_screenshot("render_settle_menu.png");
        const RecordedFrame shown = driver.last_recorded();
        const RecordedItem* copy = find_item(shown, "Copiar o ID");
        const RecordedItem* paste = find_item(shown, "Colar");
        ASSERT_TRUE(copy && paste) << "the menu is not on the screen";
        EXPECT_NEAR(copy->rect.x, 200, 20);  // at the pointer
        EXPECT_GT(copy->rect.width, 0);
        EXPECT_GT(paste->rect.y, copy->rect.y);
      });
}

// A worker's result that lands while the window sleeps, and the ways a window shows one that
// need more than the one frame the request wakes.
struct ResultCase {
  const char* name;
  std::function<void(const std::string& result)> draw;  // result empty: none yet
  std::function<void(const RecordedItem& shown)> check;
};

TEST(WindowSettle, AWorkerResultIsDrawnWhenItArrivesWhileTheWindowSleeps) {
  constexpr const char* kResult = "acesso não supervisionado ativado";
  constexpr float kWidth = 800;
  float width_before = 0;  // window thread only
  const std::vector<ResultCase> cases = {
      {"in a popup the result opens",
       [](const std::string& result) {
         if (!result.empty() && !ImGui::IsPopupOpen("resultado")) ImGui::OpenPopup("resultado");
         if (ImGui::BeginPopup("resultado")) {
           ui::text(result);
           ImGui::EndPopup();
         }
       },
       [](const RecordedItem& shown) { EXPECT_GT(shown.rect.width, 0); }},
      {"centred by the width it took in the frame before",
       [&](const std::string& result) {
         if (result.empty()) return;
         ImGui::SetCursorPosX((kWidth - width_before) / 2);
         ui::text(result);
         width_before = ImGui::GetItemRectSize().x;
       },
       [&](const RecordedItem& shown) { EXPECT_NEAR(shown.rect.x + shown.rect.width / 2, kWidth / 2, 2); }},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex lock;
    std::string result;
    run_sleepy_window(
        [&](GuiContext&) {
          std::string now;
          {
            std::lock_guard guard(lock);
            now = result;
          }
          if (begin_whole_window("##fundo")) c.draw(now);
          ImGui::End();
        },
        [&](Driver& driver) {
          ASSERT_TRUE(driver.wait_until_asleep());
          // The worker: its result, then one repaint request.
          std::thread worker([&] {
            {
              std::lock_guard guard(lock);
              result = kResult;
            }
            driver.request_repaint();
          });
          worker.join();
          ASSERT_TRUE(driver.wait_until_asleep());
          const RecordedFrame shown = driver.last_recorded();
          const RecordedItem* item = find_item(shown, kResult);
          ASSERT_NE(item, nullptr) << "the result is not on the screen";
          c.check(*item);
        });
  }
}

// A window whose content changes in every frame: each wake draws a bounded burst (longer after
// input, where ImGui may need several frames; one frame for a timer's own), then the window
// sleeps until the next.
TEST(WindowSettle, AnAnimationDrawsABoundedBurstAfterEachWakeThenSleeps) {
  struct Wake {
    const char* name;
    std::function<void(Driver&)> wake;
    int least;
    int bound;
  };
  const std::vector<Wake> wakes = {
      {"a repaint request", [](Driver& driver) { driver.request_repaint(); }, 2, kMaxFramesAfterRequest},
      {"a timer's repaint", [](Driver& driver) { driver.request_repaint_after(1ms); }, 1, 1},
      {"a pointer move", [](Driver& driver) { xdotool("mousemove --window " + driver.x_window() + " 300 200"); },
       2, kMaxFramesAfterInput},
  };
  int frame = 0;  // window thread only
  run_sleepy_window(
      [&](GuiContext&) {
        if (begin_whole_window("##fundo")) ui::text("quadro " + std::to_string(frame++));
        ImGui::End();
      },
      [&](Driver& driver) {
        ASSERT_TRUE(driver.wait_until_asleep()) << "the first frames never stopped";
        for (const Wake& w : wakes) {
          SCOPED_TRACE(w.name);
          const int before = driver.frames();
          w.wake(driver);
          ASSERT_TRUE(driver.wait_until_asleep()) << "it kept drawing";
          const int burst = driver.frames() - before;
          EXPECT_GE(burst, w.least);  // a change is drawn again to see whether it settled
          EXPECT_LE(burst, w.bound);
        }
      });
}

}  // namespace
}  // namespace vantoria_app::render
