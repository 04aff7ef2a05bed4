// The window's ordered input list under Xvfb, driven by xdotool as a user would, and repaint
// requests from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "app/render_testing.h"

// Last: the native header brings Xlib's macros.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace vantoria_app::render {
namespace {

using testing::run_test_app;

void xdotool(const std::string& arguments) {
  const std::string command = "xdotool " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(WindowInput, ClicksKeysTextClipboardAndWheelArriveInOrder) {
  UiEvents seen;
  auto outcome = run_test_app(
      {RenderBackend::OpenGl, false},
      [&](GuiContext& gui, Frame&, int n) {
        seen.insert(seen.end(), gui.events().begin(), gui.events().end());
        const std::string id = std::to_string(glfwGetX11Window(gui.window()));
        // Press and release in separate frames, as a person does.
        switch (n) {
          case 1:
            glfwSetClipboardString(gui.window(), "colado");
            xdotool("windowfocus --sync " + id + " mousemove --window " + id + " 100 80");
            break;
          // Both presses from one command, so a loaded machine cannot stretch the double click.
          case 3: xdotool("click 1 mousedown 1"); break;
          case 5: xdotool("mouseup 1"); break;
          case 11: xdotool("key ctrl+c"); break;
          case 13: xdotool("key a"); break;
          case 15: xdotool("key ctrl+v"); break;
          case 17: xdotool("click 4"); break;
          case 19: xdotool("key F5"); break;
          default: break;
        }
      },
      24);
  ASSERT_TRUE(outcome.ok()) << outcome.error();

  std::vector<uint32_t> releases;
  bool copy = false;
  bool paste = false;
  bool typed = false;
  bool key_a = false;
  bool wheel = false;
  bool f5 = false;
  bool moved = false;
  for (const UiEvent& event : seen) {
    if (const auto* button = std::get_if<PointerButtonEvent>(&event)) {
      EXPECT_EQ(button->button, PointerButtonName::Left);
      EXPECT_NEAR(button->x, 100, 1);
      EXPECT_NEAR(button->y, 80, 1);
      if (!button->pressed) releases.push_back(button->click_count);
    } else if (const auto* key = std::get_if<KeyEvent>(&event)) {
      EXPECT_FALSE(key->modifiers.ctrl && key->key == KeyName::Character)
          << "a clipboard shortcut was also reported as a key";
      if (key->pressed && key->key == KeyName::Character && key->character == U'a') key_a = true;
      if (key->pressed && key->key == KeyName::Function && key->function_number == 5) f5 = true;
    } else if (std::holds_alternative<CopyEvent>(event)) {
      EXPECT_FALSE(paste) << "copy came after paste";
      copy = true;
    } else if (const auto* pasted = std::get_if<PasteEvent>(&event)) {
      EXPECT_EQ(pasted->text, "colado");
      EXPECT_TRUE(typed) << "paste came before the typed text";
      paste = true;
    } else if (const auto* text = std::get_if<TextEvent>(&event)) {
      EXPECT_EQ(text->text, "a");
      typed = true;
    } else if (const auto* scroll = std::get_if<ScrollEvent>(&event)) {
      EXPECT_GT(scroll->dy, 0);
      EXPECT_EQ(scroll->unit, ScrollUnit::Lines);
      wheel = true;
    } else if (std::holds_alternative<PointerMoveEvent>(event)) {
      moved = true;
    }
  }
  EXPECT_TRUE(moved);
  ASSERT_EQ(releases.size(), 2u);  // the wheel comes as scrolling, not as a button
  EXPECT_EQ(releases[0], 1u);
  EXPECT_EQ(releases[1], 2u);  // the second click within 500 ms at the same place
  EXPECT_TRUE(copy);
  EXPECT_TRUE(key_a);
  EXPECT_TRUE(typed);
  EXPECT_TRUE(paste);
  EXPECT_TRUE(wheel);
  EXPECT_TRUE(f5);
}

// A key tapped while the window was busy arrives pressed and released in one poll: ImGui still
// sees it pressed for a frame (a field's Enter is not lost on a loaded machine).
TEST(WindowInput, AKeyPressedAndReleasedBetweenFramesIsSeenPressed) {
  int enters = 0;
  int typed_enters = 0;
  char text[32] = "";
  auto outcome = run_test_app(
      {RenderBackend::OpenGl, false},
      [&](GuiContext& gui, Frame&, int n) {
        const std::string id = std::to_string(glfwGetX11Window(gui.window()));
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false)) ++enters;
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("campo");
        if (n == 2 || n == 8) ImGui::SetKeyboardFocusHere();  // Enter ends the edit
        if (ImGui::InputText("##campo", text, sizeof text, ImGuiInputTextFlags_EnterReturnsTrue)) ++typed_enters;
        ImGui::End();
        // Each command's events are all queued before the next frame polls them.
        if (n == 1) xdotool("windowfocus --sync " + id + " mousemove --window " + id + " 400 300");
        if (n == 4) xdotool("type ab");
        if (n == 6) xdotool("key Return");
        if (n == 10) xdotool("key Return");
      },
      16);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(enters, 2);
  EXPECT_EQ(typed_enters, 2);
}

// A pointer that leaves the window is no longer anywhere in it: what goes by position (keys to
// the remote screen) stops.
TEST(WindowInput, ThePointerIsClearedWhenItLeavesTheWindow) {
  std::optional<ImVec2> inside;
  std::optional<ImVec2> outside;
  bool left_event = false;
  auto outcome = run_test_app(
      {RenderBackend::OpenGl, false},
      [&](GuiContext& gui, Frame&, int n) {
        for (const UiEvent& event : gui.events()) left_event = left_event || std::holds_alternative<PointerLeftEvent>(event);
        const std::string id = std::to_string(glfwGetX11Window(gui.window()));
        if (n == 1) xdotool("windowfocus --sync " + id + " mousemove --window " + id + " 100 80");
        if (n == 5) inside = gui.pointer();
        if (n == 6) xdotool("mousemove 1250 780");  // the window is 800x600 at the corner
        if (n == 10) outside = gui.pointer();
      },
      12);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  ASSERT_TRUE(inside && outside);
  EXPECT_NEAR(inside->x, 100, 1);
  EXPECT_NEAR(inside->y, 80, 1);
  EXPECT_TRUE(left_event);
  EXPECT_LT(outside->x, 0);
  EXPECT_LT(outside->y, 0);
}

// A window that draws only when asked: requests from another thread wake it, one frame each.
class IdleApp : public WindowApp {
 public:
  std::atomic<int> frames{0};
  std::atomic<bool> quit{false};
  void draw_frame(GuiContext&, Frame& frame) override {
    frames.fetch_add(1);
    if (quit.load()) frame.close();
  }
};

TEST(WindowRepaint, RequestsFromAnotherThreadWakeTheIdleWindow) {
  RepaintHandle kept;
  IdleApp* app = nullptr;
  std::thread asker;
  std::atomic<int> frames_before_requests{0};
  std::atomic<int> frames_after_requests{0};
  auto outcome = run_native(
      {RenderBackend::OpenGl, false}, WindowSettings{"repintura"},
      [&](GuiContext& gui) -> vantoria_core::Result<std::unique_ptr<WindowApp>, std::string> {
        auto made = std::make_unique<IdleApp>();
        app = made.get();
        kept = gui.repaint();
        asker = std::thread([&, handle = gui.repaint()] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the window settles
          frames_before_requests = app->frames.load();
          for (int i = 0; i < 3; ++i) {
            handle.request_repaint();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
          }
          frames_after_requests = app->frames.load();
          app->quit = true;
          handle.request_repaint_after(std::chrono::milliseconds(10));
        });
        return std::unique_ptr<WindowApp>(std::move(made));
      },
      RunnerOptions{false, false});
  asker.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  // Idle between requests: only the start-up frames, then one per request.
  EXPECT_LE(frames_before_requests.load(), 4);
  EXPECT_GE(frames_after_requests.load() - frames_before_requests.load(), 3);
  EXPECT_LE(frames_after_requests.load() - frames_before_requests.load(), 6);
  // After the window is gone a request does nothing.
  kept.request_repaint();
  kept.request_repaint_after(std::chrono::milliseconds(1));
}

TEST(WindowClose, TheCloseButtonEndsTheWindowUnlessTheFrameKeepsIt) {
  int kept_once = 0;
  int frames = 0;
  auto outcome = run_test_app(
      {RenderBackend::OpenGl, false},
      [&](GuiContext& gui, Frame& frame, int n) {
        frames = n + 1;
        if (frame.close_requested() && kept_once == 0) {
          frame.cancel_close();
          ++kept_once;
        }
        // What the window system does when the user clicks the close button.
        if (n == 2 || n == 5) glfwSetWindowShouldClose(gui.window(), GLFW_TRUE);
      },
      50);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(kept_once, 1);
  EXPECT_EQ(frames, 7);  // closed after the frame that saw the second request
}

}  // namespace
}  // namespace vantoria_app::render
