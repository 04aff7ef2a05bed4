// Real windows under Xvfb on each engine: the brand header, user textures (tiled above the
// texture side), the recorder, and the screen as a user sees it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "app/player/player_window.h"
#include "app/render/brand.h"
#include "app/render/brand_only_app.h"
#include "app/render/ui.h"
#include "app/render_testing.h"
#include "platform/window/capture_exclusion.h"

namespace vantoria_app::render {
namespace {

using testing::run_test_app;
using testing::Screenshot;
using testing::screenshot_rgb;
using testing::TestDraw;

struct EngineCase {
  const char* name;
  Attempt attempt;
};

const EngineCase kEngines[] = {
    {"vulkan", {RenderBackend::GpuEngine, false}},
    {"lavapipe", {RenderBackend::GpuEngine, true}},
    {"opengl", {RenderBackend::OpenGl, false}},
};

class WindowOnEngine : public ::testing::TestWithParam<EngineCase> {
 protected:
  // Runs the window; skips the hardware engine where the machine has no hardware adapter.
  void run(const TestDraw& draw, int frames) {
    auto outcome = run_test_app(GetParam().attempt, draw, frames);
    if (!outcome && outcome.error().find("hardware") != std::string::npos) {
      GTEST_SKIP() << outcome.error();
    }
    ASSERT_TRUE(outcome.ok()) << outcome.error();
  }
};

bool near(const uint8_t* pixel, UiColor color, int tolerance = 12) {
  return std::abs(pixel[0] - color.r) <= tolerance && std::abs(pixel[1] - color.g) <= tolerance &&
         std::abs(pixel[2] - color.b) <= tolerance;
}

// A picture whose colour changes every 100 pixels in both directions, so a misplaced tile shows.
std::vector<uint8_t> block_picture(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgba(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>((x / 100) * 5);
      p[1] = static_cast<uint8_t>((y / 100) * 40);
      p[2] = 200;
      p[3] = 255;
    }
  }
  return rgba;
}

UiColor block_colour(uint32_t x, uint32_t y) {
  return UiColor{static_cast<uint8_t>((x / 100) * 5), static_cast<uint8_t>((y / 100) * 40), 200};
}

TEST_P(WindowOnEngine, DrawsTheBrandHeaderAndAUserTexture) {
  const UiColor magenta{230, 20, 200};
  std::vector<uint8_t> solid(64 * 32 * 4);
  for (size_t i = 0; i < solid.size(); i += 4) {
    solid[i] = magenta.r;
    solid[i + 1] = magenta.g;
    solid[i + 2] = magenta.b;
    solid[i + 3] = 255;
  }
  std::optional<Texture> picture;
  RecordedFrame recorded;
  ImVec2 picture_at;
  Screenshot shot;
  std::pair<int, int> origin;
  uint64_t textures = 0;

  run(
      [&](GuiContext& gui, Frame&, int n) {
        if (n == 0) picture = gui.create_texture(64, 32, solid.data(), 64 * 4, "teste");
        begin_main_panel("##teste");
        brand_header("Conecte-se ao computador do cliente");
        picture_at = ImGui::GetCursorScreenPos();
        picture->draw(ImVec2(128, 64));
        end_main_panel();
        if (n == 6) {
          recorded = gui.recorder().last_frame();
          origin = testing::window_origin(gui);
          shot = screenshot_rgb();
          textures = gui.textures_created();
          testing::save_screenshot(std::string("render_window_") + GetParam().name + ".png");
        }
      },
      8);
  if (::testing::Test::IsSkipped()) return;

  // The recorder saw the header: the mark, the name in title blue at 22, the subtitle in grey.
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].kind, RecordedKind::Image);
  EXPECT_EQ(recorded[0].text, "marca-kelvano");
  EXPECT_EQ(recorded[1].text, "Kelvano");
  EXPECT_EQ(recorded[1].color, (UiColor{26, 86, 156}));
  EXPECT_EQ(recorded[1].font, (FontSpec{22, FontStyle::Regular}));
  EXPECT_EQ(recorded[2].text, "Conecte-se ao computador do cliente");
  EXPECT_EQ(recorded[2].color, (UiColor{120, 130, 140}));
  EXPECT_EQ(recorded[2].font, (FontSpec{12, FontStyle::Regular}));
  EXPECT_NEAR(recorded[0].rect.width, 40, 0.5);
  EXPECT_LT(recorded[0].rect.x + 40, recorded[1].rect.x);
  // Eight frames with the header made one brand texture (and the test's own).
  EXPECT_EQ(textures, 2u);

  ASSERT_GT(shot.width, 0);
  std::set<uint32_t> colours;
  for (size_t i = 0; i + 2 < shot.rgb.size(); i += 3 * 97) {
    colours.insert(shot.rgb[i] << 16 | shot.rgb[i + 1] << 8 | shot.rgb[i + 2]);
  }
  EXPECT_GT(colours.size(), 4u) << "the screen is uniform";
  // The mark's left edge, halfway down: the tile's blue between title blue and palette blue.
  const int mark_x = origin.first + int(recorded[0].rect.x) + 5;
  const int mark_y = origin.second + int(recorded[0].rect.y) + 20;
  EXPECT_TRUE(near(shot.at(mark_x, mark_y), UiColor{34, 104, 181}, 16))
      << int(shot.at(mark_x, mark_y)[0]) << "," << int(shot.at(mark_x, mark_y)[1]) << ","
      << int(shot.at(mark_x, mark_y)[2]);
  // The window's fill and the user texture where they were drawn.
  EXPECT_TRUE(near(shot.at(origin.first + 300, origin.second + 200), UiColor{247, 249, 252}, 3));
  EXPECT_TRUE(near(shot.at(origin.first + int(picture_at.x) + 64, origin.second + int(picture_at.y) + 32),
                   magenta, 3));
}

TEST_P(WindowOnEngine, APictureWiderThanTheTextureSideIsDrawnAsOne) {
  const uint32_t width = 10000;
  const uint32_t height = 3000;
  std::vector<uint8_t> rgba = block_picture(width, height);
  // The part around the tile border at 8192, drawn at one pixel per point.
  const ImVec2 source_min(7800, 2500);
  const ImVec2 source_max(8600, 3000);
  std::optional<Texture> picture;
  Screenshot before;
  Screenshot after;
  std::pair<int, int> origin;
  ImVec2 drawn_at;
  const UiColor patch{250, 250, 10};
  std::vector<uint8_t> patch_pixels(200 * 100 * 4);
  for (size_t i = 0; i < patch_pixels.size(); i += 4) {
    patch_pixels[i] = patch.r;
    patch_pixels[i + 1] = patch.g;
    patch_pixels[i + 2] = patch.b;
    patch_pixels[i + 3] = 255;
  }

  run(
      [&](GuiContext& gui, Frame&, int n) {
        if (n == 0) {
          gui.set_texture_side(8192);
          picture = gui.create_texture(width, height, rgba.data(), width * 4, "grande");
        }
        if (n == 6) {
          // Across the border: x 8100..8300, y 2700..2800.
          picture->update(8100, 2700, 200, 100, patch_pixels.data(), 200 * 4);
        }
        begin_main_panel("##teste");
        drawn_at = ImGui::GetCursorScreenPos();
        picture->draw_region(ImGui::GetWindowDrawList(), drawn_at,
                             ImVec2(drawn_at.x + 800, drawn_at.y + 500), source_min, source_max);
        end_main_panel();
        if (n == 5) {
          origin = testing::window_origin(gui);
          before = screenshot_rgb();
        }
        if (n == 10) {
          after = screenshot_rgb();
          testing::save_screenshot(std::string("render_tiles_") + GetParam().name + ".png");
        }
      },
      12);
  if (::testing::Test::IsSkipped()) return;
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->tile_count(), 2u);
  ASSERT_GT(before.width, 0);
  ASSERT_GT(after.width, 0);

  // Block centres on both sides of the border hold their own colours.
  int checked = 0;
  for (uint32_t px = 7850; px < 8600; px += 100) {
    for (uint32_t py = 2550; py < 3000; py += 100) {
      const int sx = origin.first + int(drawn_at.x) + int(px - source_min.x);
      const int sy = origin.second + int(drawn_at.y) + int(py - source_min.y);
      if (sx >= before.width || sy >= before.height) continue;
      EXPECT_TRUE(near(before.at(sx, sy), block_colour(px, py), 2)) << px << "," << py;
      const bool patched = px >= 8100 && px < 8300 && py >= 2700 && py < 2800;
      EXPECT_TRUE(near(after.at(sx, sy), patched ? patch : block_colour(px, py), 2))
          << "after the update " << px << "," << py;
      ++checked;
    }
  }
  EXPECT_GE(checked, 30);
}

TEST_P(WindowOnEngine, ABlankPictureWrittenInBandsOverFramesIsDrawnAsOne) {
  // Made blank, then written a band of rows per frame across two tiles, drawn once whole.
  const uint32_t width = 3000;
  const uint32_t height = 600;
  const uint32_t band = 100;
  std::vector<uint8_t> rgba = block_picture(width, height);
  const ImVec2 source_min(1648, 100);
  const ImVec2 source_max(2448, 600);
  std::optional<Texture> picture;
  Screenshot shot;
  std::pair<int, int> origin;
  ImVec2 drawn_at;
  const int bands = static_cast<int>(height / band);
  run(
      [&](GuiContext& gui, Frame&, int n) {
        if (n == 0) {
          gui.set_texture_side(2048);
          picture = gui.create_texture(width, height, nullptr, width * 4, "em-faixas");
        } else if (n <= bands) {
          const uint32_t top = uint32_t(n - 1) * band;
          picture->update(0, top, width, band, rgba.data() + size_t(top) * width * 4, width * 4);
        }
        begin_main_panel("##teste");
        drawn_at = ImGui::GetCursorScreenPos();
        if (n > bands) {
          picture->draw_region(ImGui::GetWindowDrawList(), drawn_at,
                               ImVec2(drawn_at.x + 800, drawn_at.y + 500), source_min, source_max);
        }
        end_main_panel();
        if (n == bands + 5) {
          origin = testing::window_origin(gui);
          shot = screenshot_rgb();
          testing::save_screenshot(std::string("render_bands_") + GetParam().name + ".png");
        }
      },
      bands + 7);
  if (::testing::Test::IsSkipped()) return;
  ASSERT_TRUE(picture && picture->valid());
  EXPECT_EQ(picture->tile_count(), 2u);
  ASSERT_GT(shot.width, 0);
  int checked = 0;
  for (uint32_t px = 1650; px < 2448; px += 100) {
    for (uint32_t py = 150; py < 600; py += 100) {
      const int sx = origin.first + int(drawn_at.x) + int(px - source_min.x);
      const int sy = origin.second + int(drawn_at.y) + int(py - source_min.y);
      if (sx >= shot.width || sy >= shot.height) continue;
      EXPECT_TRUE(near(shot.at(sx, sy), block_colour(px, py), 2)) << px << "," << py;
      ++checked;
    }
  }
  EXPECT_GE(checked, 30);
}

TEST_P(WindowOnEngine, TexturesMadeAndDroppedEveryFrameShowTheLatest) {
  // Each frame draws a new picture and drops the one before, which frames still in flight may
  // be sampling; the screen shows the newest.
  std::optional<Texture> current;
  Screenshot shot;
  std::pair<int, int> origin;
  ImVec2 at;
  UiColor last;
  run(
      [&](GuiContext& gui, Frame&, int n) {
        const UiColor colour{uint8_t(40 + n * 5), uint8_t(200 - n * 3), uint8_t(n * 7)};
        std::vector<uint8_t> rgba(32 * 32 * 4);
        for (size_t i = 0; i < rgba.size(); i += 4) {
          rgba[i] = colour.r;
          rgba[i + 1] = colour.g;
          rgba[i + 2] = colour.b;
          rgba[i + 3] = 255;
        }
        if (n < 20) {
          current = gui.create_texture(32, 32, rgba.data(), 32 * 4, "quadro");
          last = colour;
        }
        begin_main_panel("##teste");
        at = ImGui::GetCursorScreenPos();
        current->draw(ImVec2(64, 64));
        end_main_panel();
        if (n == 24) {
          origin = testing::window_origin(gui);
          shot = screenshot_rgb();
        }
      },
      26);
  if (::testing::Test::IsSkipped()) return;
  ASSERT_GT(shot.width, 0);
  EXPECT_TRUE(near(shot.at(origin.first + int(at.x) + 32, origin.second + int(at.y) + 32), last, 2));
}

INSTANTIATE_TEST_SUITE_P(Engines, WindowOnEngine, ::testing::ValuesIn(kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Window, AnEmptySubtitleDrawsTheNameAlone) {
  RecordedFrame recorded;
  auto outcome = run_test_app(
      {RenderBackend::OpenGl, false},
      [&](GuiContext& gui, Frame&, int n) {
        begin_main_panel("##teste");
        brand_header("");
        end_main_panel();
        if (n == 2) recorded = gui.recorder().last_frame();
      },
      4);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[1].text, "Kelvano");
}

TEST(Window, EveryWindowIsKeptOutOfTheCaptureAndItsFontAtlasWithinTheCap) {
  std::vector<std::pair<std::string, vantoria_platform::window::CaptureAppearance>> hidden;
  int atlas_width = 0;
  int atlas_height = 0;
  uint32_t side = 0;
  WindowSettings settings;
  settings.title = "janela escondida";
  settings.visible = false;
  auto outcome = run_test_app(
      {RenderBackend::OpenGl, false},
      [&](GuiContext& gui, Frame&, int n) {
        if (n != 1) return;
        hidden = vantoria_platform::window::hide_windows_from_capture();
        atlas_width = ImGui::GetIO().Fonts->TexWidth;
        atlas_height = ImGui::GetIO().Fonts->TexHeight;
        side = gui.texture_side();
      },
      3, settings);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  bool found = false;
  for (const auto& [title, appearance] : hidden) found = found || title == "janela escondida";
  EXPECT_TRUE(found) << "the hidden window was not registered";
  EXPECT_EQ(side, 2048u);
  EXPECT_GT(atlas_width, 0);
  EXPECT_LE(uint32_t(atlas_width), side);
  EXPECT_LE(uint32_t(atlas_height), side);
}

TEST(Window, ACreatorWithAnEmptySlotRefuses) {
  auto slot = std::make_shared<std::optional<player::PlayerCreatorState>>();
  auto outcome = run_native({RenderBackend::OpenGl, false}, WindowSettings{"teste"},
                            player::player_app_creator(slot));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "criador da janela já foi consumido");
}

}  // namespace
}  // namespace vantoria_app::render
