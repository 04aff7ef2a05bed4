// Windows under Xvfb that change size, and child windows beside their parent, on each engine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>

#include "app/render/brand_only_app.h"
#include "app/render/ui.h"
#include "app/render_testing.h"
#include "platform/window/capture_exclusion.h"

// Last: the native header brings Xlib's macros.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace vantoria_app::render {
namespace {

using testing::run_test_app;
using testing::Screenshot;
using testing::screenshot_rgb;

struct EngineCase {
  const char* name;
  Attempt attempt;
};

const EngineCase kEngines[] = {
    {"lavapipe", {RenderBackend::GpuEngine, true}},
    {"opengl", {RenderBackend::OpenGl, false}},
};

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

bool near(const uint8_t* pixel, UiColor color, int tolerance = 3) {
  return std::abs(pixel[0] - color.r) <= tolerance && std::abs(pixel[1] - color.g) <= tolerance &&
         std::abs(pixel[2] - color.b) <= tolerance;
}

// Colour blocks of 50 points: a picture drawn at any other scale shows them elsewhere.
UiColor block_colour(int x, int y) {
  return UiColor{uint8_t((x / 50) * 9), uint8_t((y / 50) * 15), 180};
}

class Windows : public ::testing::TestWithParam<EngineCase> {};

// The window grows from 420x300 to 1280x800 (asked by the program) and shrinks to 900x600 (by
// the window system, as a user's drag would): every size is drawn 1:1, up to the right edge.
TEST_P(Windows, EveryNewSizeIsDrawnOneToOne) {
  const UiColor edge{240, 30, 30};
  std::vector<uint8_t> rgba(1280 * 800 * 4);
  for (int y = 0; y < 800; ++y) {
    for (int x = 0; x < 1280; ++x) {
      const UiColor c = block_colour(x, y);
      uint8_t* p = &rgba[(size_t(y) * 1280 + x) * 4];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = 255;
    }
  }
  std::optional<Texture> picture;
  struct Seen {
    std::array<int, 2> size{0, 0};
    std::pair<int, int> origin;
    Screenshot shot;
  };
  std::vector<Seen> seen;
  WindowSettings settings;
  settings.inner_width = 420;
  settings.inner_height = 300;
  auto outcome = run_test_app(
      GetParam().attempt,
      [&](GuiContext& gui, Frame& frame, int n) {
        if (!picture) picture = gui.create_texture(1280, 800, rgba.data(), 1280 * 4, "blocos");
        ImDrawList* list = ImGui::GetBackgroundDrawList();
        const auto size = frame.inner_size();
        picture->draw_in(list, ImVec2(0, 0), ImVec2(1280, 800));
        list->AddRectFilled(ImVec2(float(size[0] - 10), 0), ImVec2(float(size[0]), float(size[1])),
                            IM_COL32(edge.r, edge.g, edge.b, 255));
        const std::string id = std::to_string(glfwGetX11Window(gui.window()));
        if (n == 2) frame.set_inner_size(1280, 800);
        if (n == 12) std::system(("xdotool windowsize --sync " + id + " 900 600").c_str());
        if (n == 18) glfwIconifyWindow(gui.window());
        if (n == 20) glfwRestoreWindow(gui.window());
        if (n == 8 || n == 17 || n == 26) {
          seen.push_back(Seen{size, testing::window_origin(gui), screenshot_rgb()});
          testing::save_screenshot(std::string("render_resize_") + GetParam().name + "_" +
                                   std::to_string(size[0]) + ".png");
        }
      },
      28, settings);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  ASSERT_EQ(seen.size(), 3u);
  const std::array<int, 2> expected[] = {{1280, 800}, {900, 600}, {900, 600}};
  for (size_t i = 0; i < seen.size(); ++i) {
    const Seen& s = seen[i];
    ASSERT_EQ(s.size, expected[i]) << i;
    ASSERT_GT(s.shot.width, 0);
    // The red edge at the window's right border, top to bottom.
    for (int y : {5, s.size[1] / 2, s.size[1] - 5}) {
      const int sx = s.origin.first + s.size[0] - 5;
      const int sy = s.origin.second + y;
      ASSERT_LT(sx, s.shot.width);
      EXPECT_TRUE(near(s.shot.at(sx, sy), edge)) << "size " << s.size[0] << ": edge at y " << y;
    }
    // Block centres across the window, each where it belongs.
    for (int y = 25; y < s.size[1]; y += 100) {
      for (int x = 25; x < s.size[0] - 20; x += 100) {
        const int sx = s.origin.first + x;
        const int sy = s.origin.second + y;
        EXPECT_TRUE(near(s.shot.at(sx, sy), block_colour(x, y)))
            << "size " << s.size[0] << ": block at " << x << "," << y;
      }
    }
  }
}

// A child window: created unmapped but already kept out of the capture, shown later, its input
// its own, and closing it leaves the parent running.
TEST_P(Windows, AChildWindowLivesBesideItsParent) {
  unsetenv("VANTORIA_EMBED_CHILD_WINDOWS");
  const std::string title = "janela filha de teste";
  UiEvents parent_events;
  UiEvents child_events;
  std::string hidden_search;
  std::string visible_search;
  std::string after_close_search;
  bool excluded_while_hidden = false;
  bool embedded = false;
  int child_frames = 0;
  int parent_frames_after_close = 0;
  bool closed = false;
  GLFWwindow* child_window = nullptr;
  auto outcome = run_test_app(
      GetParam().attempt,
      [&](GuiContext& gui, Frame& frame, int n) {
        parent_events.insert(parent_events.end(), gui.events().begin(), gui.events().end());
        begin_main_panel("##pai");
        ui::text("janela principal");
        end_main_panel();
        if (closed) {
          ++parent_frames_after_close;
          if (n == 30) after_close_search = command_output("xdotool search --name '" + title + "'");
          return;
        }
        if (n < 2) return;
        ChildWindowSpec spec;
        spec.id = "filha";
        spec.title = title;
        spec.inner_width = 300;
        spec.inner_height = 200;
        spec.min_width = 200;
        spec.min_height = 150;
        spec.position = std::array<int, 2>{500, 100};
        spec.always_on_top = true;
        spec.visible = n >= 8;
        const ChildOutcome shown = frame.show_child(spec, [&](GuiContext& child, Frame& child_frame) {
          ++child_frames;
          child_window = child.window();
          child_events.insert(child_events.end(), child.events().begin(), child.events().end());
          begin_main_panel("##filha");
          ui::text("conteúdo da filha");
          end_main_panel();
          if (n == 20) glfwSetWindowShouldClose(child.window(), GLFW_TRUE);  // the close button
          (void)child_frame;
        });
        embedded = embedded || shown.embedded;
        if (n == 5) {
          hidden_search = command_output("xdotool search --onlyvisible --name '" + title + "'");
          for (const auto& [handled, mode] : vantoria_platform::window::hide_windows_from_capture()) {
            excluded_while_hidden = excluded_while_hidden || handled == title;
          }
        }
        if (n == 11) visible_search = command_output("xdotool search --onlyvisible --name '" + title + "'");
        if (n == 12 && child_window) {
          const std::string id = std::to_string(glfwGetX11Window(child_window));
          std::system(("xdotool windowfocus --sync " + id + " mousemove --window " + id + " 50 50").c_str());
        }
        if (n == 14) std::system("xdotool type x");
        if (n == 16) testing::save_screenshot(std::string("render_child_") + GetParam().name + ".png");
        if (shown.closed) closed = true;
      },
      34);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_FALSE(embedded);
  EXPECT_TRUE(hidden_search.empty()) << "the child was mapped before it was shown";
  EXPECT_TRUE(excluded_while_hidden) << "the unmapped child was not in the capture exclusion list";
  EXPECT_FALSE(visible_search.empty()) << "the shown child was not mapped";
  EXPECT_GT(child_frames, 5);
  auto typed_x = [](const UiEvents& events) {
    return std::any_of(events.begin(), events.end(), [](const UiEvent& e) {
      const auto* text = std::get_if<TextEvent>(&e);
      return text && text->text == "x";
    });
  };
  EXPECT_TRUE(typed_x(child_events)) << "typing into the child did not reach it";
  EXPECT_FALSE(typed_x(parent_events)) << "typing into the child reached the parent";
  EXPECT_TRUE(closed);
  EXPECT_GT(parent_frames_after_close, 5) << "closing the child ended the parent";
  EXPECT_TRUE(after_close_search.empty()) << "the closed child is still there";
}

// Pictures made in either window draw in both: one made and updated by the child's content, one
// made and updated by the parent's frame (a camera picture uploaded by the parent and shown in
// a child window), each with its first colours and, after an update, its new ones.
TEST_P(Windows, PicturesDrawInEitherWindowWhicheverMadeThem) {
  unsetenv("VANTORIA_EMBED_CHILD_WINDOWS");
  struct Colours {
    UiColor child_made;
    UiColor parent_made;
  };
  const Colours first{{220, 40, 40}, {40, 200, 60}};
  const Colours updated{{40, 60, 220}, {230, 200, 30}};
  auto solid = [](UiColor c) {
    std::vector<uint8_t> rgba(64 * 64 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = c.r;
      rgba[i + 1] = c.g;
      rgba[i + 2] = c.b;
      rgba[i + 3] = 255;
    }
    return rgba;
  };
  std::optional<Texture> child_made;
  std::optional<Texture> parent_made;
  struct Seen {
    std::pair<int, int> parent;
    std::pair<int, int> child{-1, -1};
    Screenshot shot;
  };
  std::vector<Seen> seen;
  std::pair<int, int> child_origin{-1, -1};
  bool embedded = false;
  auto update = [](Texture& texture, const std::vector<uint8_t>& rgba) {
    texture.update(0, 0, 64, 64, rgba.data(), 64 * 4);
  };
  auto outcome = run_test_app(
      GetParam().attempt,
      [&](GuiContext& gui, Frame& frame, int n) {
        if (n == 12 || n == 24) {
          seen.push_back(Seen{testing::window_origin(gui), child_origin, screenshot_rgb()});
          testing::save_screenshot(std::string("render_child_pictures_") + GetParam().name + "_" +
                                   std::to_string(n) + ".png");
        }
        if (n < 2) return;
        if (!parent_made) {
          const auto rgba = solid(first.parent_made);
          parent_made = gui.create_texture(64, 64, rgba.data(), 64 * 4, "feita-pela-principal");
        }
        if (n == 14) update(*parent_made, solid(updated.parent_made));
        ChildWindowSpec spec;
        spec.id = "filha";
        spec.title = "janela filha com imagens";
        spec.inner_width = 240;
        spec.inner_height = 120;
        spec.position = std::array<int, 2>{520, 120};
        const ChildOutcome shown = frame.show_child(spec, [&](GuiContext& child, Frame&) {
          child_origin = testing::window_origin(child);
          if (!child_made) {
            const auto rgba = solid(first.child_made);
            child_made = child.create_texture(64, 64, rgba.data(), 64 * 4, "feita-pela-filha");
          }
          if (n == 16) update(*child_made, solid(updated.child_made));
          ImDrawList* list = ImGui::GetBackgroundDrawList();
          child_made->draw_in(list, ImVec2(10, 10), ImVec2(110, 110));
          parent_made->draw_in(list, ImVec2(130, 10), ImVec2(230, 110));
        });
        embedded = embedded || shown.embedded;
        if (child_made && child_made->valid()) {
          child_made->draw_in(ImGui::GetBackgroundDrawList(), ImVec2(10, 10), ImVec2(110, 110));
        }
      },
      26);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  ASSERT_FALSE(embedded);
  ASSERT_TRUE(child_made && child_made->valid());
  ASSERT_TRUE(parent_made && parent_made->valid());
  ASSERT_EQ(seen.size(), 2u);
  for (size_t i = 0; i < seen.size(); ++i) {
    const Seen& s = seen[i];
    const Colours& want = i == 0 ? first : updated;
    ASSERT_GT(s.shot.width, 0);
    ASSERT_GE(s.child.first, 0);
    auto pixel = [&](std::pair<int, int> origin, int x, int y) {
      return s.shot.at(origin.first + x, origin.second + y);
    };
    for (auto [x, y] : {std::pair{30, 30}, std::pair{90, 90}}) {
      EXPECT_TRUE(near(pixel(s.child, x, y), want.child_made)) << i << ": the child's own picture in the child";
      EXPECT_TRUE(near(pixel(s.child, x + 120, y), want.parent_made)) << i << ": the parent's picture in the child";
      EXPECT_TRUE(near(pixel(s.parent, x, y), want.child_made)) << i << ": the child's picture in the parent";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Windows, ::testing::ValuesIn(kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

// Where no second native window can be made (forced here), the child's content is drawn inside
// the parent, in the parent's context, and its close button reports a close.
TEST(ChildWindow, TheEmbeddedFormDrawsTheSameContentInsideTheParent) {
  setenv("VANTORIA_EMBED_CHILD_WINDOWS", "1", 1);
  bool embedded = false;
  bool same_context = false;
  const RecordedItem* found = nullptr;
  RecordedFrame last;
  auto outcome = run_test_app(
      {RenderBackend::OpenGl, false},
      [&](GuiContext& gui, Frame& frame, int n) {
        ChildWindowSpec spec;
        spec.id = "filha";
        spec.title = "janela filha embutida";
        spec.inner_width = 260;
        spec.inner_height = 160;
        const ChildOutcome shown = frame.show_child(spec, [&](GuiContext& child, Frame&) {
          same_context = &child == &gui;
          ui::text("conteúdo da filha");
        });
        embedded = shown.embedded;
        if (n == 6) last = gui.recorder().last_frame();
      },
      10);
  unsetenv("VANTORIA_EMBED_CHILD_WINDOWS");
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(embedded);
  EXPECT_TRUE(same_context);
  for (const RecordedItem& item : last) {
    if (item.text == "conteúdo da filha") found = &item;
  }
  EXPECT_NE(found, nullptr) << "the embedded child's text was not drawn in the parent";
}

}  // namespace
}  // namespace vantoria_app::render
