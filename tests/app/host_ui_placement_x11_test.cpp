// Where the client's conversation window goes at a display scale of 2 (192 dpi): window sizes
// and positions are pixels on X11, so the place comes from the window's monitor in pixels.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/host_ui/conversation_window.h"
#include "app/render_testing.h"

namespace {

namespace render = vantoria_app::render;
namespace host_ui = vantoria_app::host_ui;

TEST(ConversationPlacement, FromTheWindowsMonitorInPixelsAtTwiceTheScale) {
  // Read by the window system's library when it starts, before this process's first window.
  ASSERT_EQ(std::system("echo 'Xft.dpi: 192' | xrdb -merge"), 0);
  std::optional<std::array<int, 2>> monitor;
  float scale = 0;
  auto result = render::testing::run_test_app(
      render::Attempt{render::RenderBackend::OpenGl, false},
      [&](render::GuiContext& gui, render::Frame& frame, int) {
        monitor = frame.monitor_size();
        float y = 0;
        glfwGetWindowContentScale(gui.window(), &scale, &y);
      },
      3);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(scale, 2.0f) << "the display scale was not taken up";
  ASSERT_TRUE(monitor.has_value());
  EXPECT_EQ(*monitor, (std::array<int, 2>{1280, 800}));  // the test's screen
  EXPECT_EQ(host_ui::conversation_position(monitor), (std::array<float, 2>{876, 100}));
}

}  // namespace
