#pragma once
// Running a window in a test (under Xvfb) and looking at the screen.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "app/render/runner.h"
#include "app/render/style.h"

namespace vantoria_app::render::testing {

// draw(gui, frame, number): the window's content for frame `number` (0, 1, ...).
using TestDraw = std::function<void(GuiContext&, Frame&, int)>;

// A window whose content is a lambda; it keeps drawing (one repaint request per frame) and
// closes by itself after `max_frames`, so a test never waits without a bound.
class LambdaApp : public WindowApp {
 public:
  LambdaApp(TestDraw draw, int max_frames) : draw_(std::move(draw)), max_frames_(max_frames) {}
  void draw_frame(GuiContext& gui, Frame& frame) override {
    draw_(gui, frame, frames_);
    if (++frames_ >= max_frames_) frame.close();
    gui.request_repaint();
  }
  int frames() const { return frames_; }

 private:
  TestDraw draw_;
  int max_frames_;
  int frames_ = 0;
};

// Opens a real window with `attempt`, recorder enabled, and runs `draw` until the window closes.
inline vantoria_core::Result<void, std::string> run_test_app(const Attempt& attempt, TestDraw draw,
                                                             int max_frames = 60,
                                                             WindowSettings settings = {},
                                                             RunnerOptions options = {}) {
  if (settings.title.empty()) settings.title = "janela de teste";
  options.vsync = false;
  return run_native(
      attempt, settings,
      [&](GuiContext& gui) -> vantoria_core::Result<std::unique_ptr<WindowApp>, std::string> {
        setup_ui_context(gui);
        gui.recorder().set_enabled(true);
        return std::unique_ptr<WindowApp>(std::make_unique<LambdaApp>(draw, max_frames));
      },
      options);
}

// step(gui, number, seen): runs before frame `number` with the recorder's last finished frame;
// false when the test is over.
using TestStep = std::function<bool(GuiContext&, int, const TextRecorder&)>;

// Runs `step`, then `draw`, each frame until `step` says the test is over (the window closes on
// the next frame); fails the test when the window did not open or closed first (`max_frames`).
inline void run_test_steps(const Attempt& attempt, const WindowSettings& settings, int max_frames,
                           const TestStep& step, const std::function<void(GuiContext&, Frame&)>& draw) {
  bool done = false;
  auto result = run_test_app(
      attempt,
      [&](GuiContext& gui, Frame& frame, int number) {
        if (done) {
          frame.close();
          return;
        }
        if (!step(gui, number, gui.recorder())) done = true;
        draw(gui, frame);
      },
      max_frames, settings);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(done) << "the window closed before the test was over";
}

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes per pixel, rows top to bottom
  const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// The whole X screen, through xwd and ImageMagick (PPM on a pipe).
inline Screenshot screenshot_rgb() {
  Screenshot shot;
  FILE* pipe = popen("xwd -root -silent | convert xwd:- -depth 8 ppm:-", "r");
  if (!pipe) return shot;
  // The header: "P6", width, height, maximum, with "#" comment lines between the tokens.
  auto token = [pipe]() {
    std::string word;
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
      if (c == '#' && word.empty()) {
        while (c != EOF && c != '\n') c = std::fgetc(pipe);
        continue;
      }
      if (std::isspace(c)) {
        if (!word.empty()) break;
        continue;
      }
      word += static_cast<char>(c);
    }
    return word;
  };
  const std::string magic = token();
  shot.width = std::atoi(token().c_str());
  shot.height = std::atoi(token().c_str());
  const int maxval = std::atoi(token().c_str());
  if (magic == "P6" && maxval == 255 && shot.width > 0 && shot.height > 0) {
    shot.rgb.resize(size_t(shot.width) * shot.height * 3);
    const size_t got = std::fread(shot.rgb.data(), 1, shot.rgb.size(), pipe);
    if (got != shot.rgb.size()) shot = Screenshot{};
  }
  pclose(pipe);
  return shot;
}

// Saves the X screen as a PNG (to look at) beside the test's working directory.
inline bool save_screenshot(const std::string& path) {
  const std::string command = "xwd -root -silent | convert xwd:- '" + path + "'";
  return std::system(command.c_str()) == 0;
}

// Whether two recorded rectangles share area; edges that touch (within half a point) do not.
inline bool overlap(const UiRect& a, const UiRect& b) {
  return a.x + 0.5f < b.x + b.width && b.x + 0.5f < a.x + a.width && a.y + 0.5f < b.y + b.height &&
         b.y + 0.5f < a.y + a.height;
}

inline const RecordedItem& item_of(const RecordedItem& item) { return item; }
inline const RecordedItem& item_of(const RecordedItem* item) { return *item; }

// Each pair of `items` (recorded items or pointers to them) drawn over one another, as
// `"a" x,y wxh and "b" x,y wxh`; empty when all lie apart.
template <class Items>
std::vector<std::string> overlapping(const Items& items) {
  auto named = [](const RecordedItem& item) {
    const UiRect& r = item.rect;
    return "\"" + item.text + "\" " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) +
           "x" + std::to_string(r.height);
  };
  std::vector<std::string> pairs;
  for (auto a = items.begin(); a != items.end(); ++a) {
    for (auto b = std::next(a); b != items.end(); ++b) {
      if (overlap(item_of(*a).rect, item_of(*b).rect)) pairs.push_back(named(item_of(*a)) + " and " + named(item_of(*b)));
    }
  }
  return pairs;
}

// The window's top-left corner on the screen.
inline std::pair<int, int> window_origin(const GuiContext& gui) {
  int x = 0;
  int y = 0;
  glfwGetWindowPos(gui.window(), &x, &y);
  return {x, y};
}

}  // namespace vantoria_app::render::testing
