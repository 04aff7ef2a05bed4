// The engine choice of the windows: attempt tables, adapters, the texture-side cap, the fallback
// loop, tiling, titles and the brand picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "app/host_ui/client_window.h"
#include "app/player/player_window.h"
#include "app/render/brand.h"
#include "app/render/event_collector.h"
#include "app/render/runner.h"
#include "app/render/texture.h"
#include "app/viewer/support_window.h"
#include "core/id/device_id.h"
#include "core/wire/message_debug.h"
#include "platform/helpers/remote_session.h"

namespace vantoria_app::render {
namespace {

using render::Renderer;
using vantoria_core::Result;

const Attempt kGpu{RenderBackend::GpuEngine, false};
const Attempt kSw{RenderBackend::GpuEngine, true};
const Attempt kGl{RenderBackend::OpenGl, false};

TEST(RendererCandidates, FollowTheChoiceProfileAndRemoteSession) {
  struct Case {
    Renderer renderer;
    WindowProfile profile;
    bool remote;
    std::vector<Attempt> expected;
  };
  const Case cases[] = {
      {Renderer::GpuEngine, WindowProfile::Fast, false, {kGpu, kSw, kGl}},
      {Renderer::GpuEngine, WindowProfile::Robust, true, {kGpu, kSw, kGl}},
      {Renderer::OpenGl, WindowProfile::Fast, false, {kGl, kGpu, kSw}},
      {Renderer::OpenGl, WindowProfile::Robust, true, {kGl, kGpu, kSw}},
      {Renderer::Software, WindowProfile::Fast, false, {kSw, kGpu, kGl}},
      {Renderer::Auto, WindowProfile::Fast, false, {kGpu, kSw, kGl}},
      {Renderer::Auto, WindowProfile::Fast, true, {kSw, kGpu, kGl}},
      {Renderer::Auto, WindowProfile::Robust, false, {kSw, kGpu, kGl}},
      {Renderer::Auto, WindowProfile::Robust, true, {kSw, kGpu, kGl}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(renderer_candidates(c.renderer, c.profile, c.remote), c.expected)
        << render::renderer_name(c.renderer) << " " << window_profile_name(c.profile) << " "
        << c.remote;
  }
}

TEST(RendererCandidates, AttemptTextAndProfileNames) {
  EXPECT_EQ(attempt_text(kSw), "Attempt { renderer: GpuEngine, software: true }");
  EXPECT_EQ(attempt_text(kGl), "Attempt { renderer: OpenGl, software: false }");
  EXPECT_EQ(window_profile_name(RenderProfile::Robust), "Robust");
  EXPECT_EQ(window_profile_name(RenderProfile::Fast), "Fast");
  EXPECT_EQ(vantoria_core::wire::debug_string(RenderProfile::Robust), "Robust");
  EXPECT_EQ(vantoria_core::wire::debug_string(RenderProfile::Fast, vantoria_core::DebugForm::MultiLine),
            "Fast");
}

TEST(RemoteSession, SshOrAForeignDisplay) {
  using vantoria_platform::helpers::is_remote_session_from;
  EXPECT_FALSE(is_remote_session_from(std::nullopt, std::nullopt, ":0"));
  EXPECT_FALSE(is_remote_session_from(std::nullopt, std::nullopt, ":99.0"));
  EXPECT_FALSE(is_remote_session_from(std::nullopt, std::nullopt, "unix:1"));
  EXPECT_FALSE(is_remote_session_from(std::nullopt, std::nullopt, std::nullopt));
  EXPECT_TRUE(is_remote_session_from(std::nullopt, std::nullopt, "localhost:10.0"));
  EXPECT_TRUE(is_remote_session_from(std::nullopt, std::nullopt, "192.168.0.4:0"));
  EXPECT_TRUE(is_remote_session_from("10.0.0.1 5000 10.0.0.2 22", std::nullopt, ":0"));
  EXPECT_TRUE(is_remote_session_from(std::nullopt, "10.0.0.1 5000 22", ":0"));
}

TEST(Adapters, SoftwareIsTheFirstCpuAdapter) {
  const std::vector<AdapterInfo> adapters = {{"gpu", AdapterType::DiscreteGpu, 16384},
                                             {"llvmpipe", AdapterType::Cpu, 8192},
                                             {"other cpu", AdapterType::Cpu, 4096}};
  auto chosen = choose_software_adapter(adapters);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, 1u);
  auto none = choose_software_adapter({{"gpu", AdapterType::IntegratedGpu, 8192}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "esta máquina não tem adaptador de vídeo por software (lavapipe)");
}

TEST(Adapters, HardwarePrefersDiscreteThenIntegratedThenAnyNonCpu) {
  EXPECT_EQ(*choose_hardware_adapter({{"a", AdapterType::IntegratedGpu, 1},
                                      {"b", AdapterType::DiscreteGpu, 1}}),
            1u);
  EXPECT_EQ(*choose_hardware_adapter({{"a", AdapterType::Cpu, 1},
                                      {"b", AdapterType::IntegratedGpu, 1}}),
            1u);
  EXPECT_EQ(*choose_hardware_adapter({{"a", AdapterType::Cpu, 1},
                                      {"b", AdapterType::VirtualGpu, 1}}),
            1u);
  EXPECT_FALSE(choose_hardware_adapter({{"a", AdapterType::Cpu, 1}}));
  EXPECT_FALSE(choose_hardware_adapter({}));
}

TEST(Adapters, DeviceTextureSideIsAtMost8192) {
  EXPECT_EQ(gpu_device_limits({"big", AdapterType::DiscreteGpu, 16384}).max_texture_side, 8192u);
  EXPECT_EQ(gpu_device_limits({"small", AdapterType::Cpu, 4096}).max_texture_side, 4096u);
}

TEST(AtlasCap, ParsesTheEnvironmentValue) {
  struct Case {
    std::optional<std::string> value;
    std::optional<uint32_t> side;
    bool valid;
  };
  const Case cases[] = {
      {std::nullopt, 2048, true},
      {"0", std::nullopt, true},
      {"512", 1024, true},
      {"1", 1024, true},
      {"1024", 1024, true},
      {"1025", 1025, true},
      {"+4096", 4096, true},
      {" 3000 ", 3000, true},
      {"-1", 2048, false},
      {"abc", 2048, false},
      {"", 2048, false},
      {"+", 2048, false},
      {"-", 2048, false},
      {"12a", 2048, false},
      {"99999999999999999999", 2048, false},
  };
  for (const Case& c : cases) {
    const AtlasCap cap = parse_atlas_max(c.value);
    EXPECT_EQ(cap.side, c.side) << c.value.value_or("(absent)");
    EXPECT_EQ(cap.valid, c.valid) << c.value.value_or("(absent)");
  }
}

TEST(AtlasCap, LowersTheReportedSide) {
  EXPECT_EQ(capped_texture_side(16384, 2048), 2048u);
  EXPECT_EQ(capped_texture_side(1024, 4096), 1024u);
  EXPECT_EQ(capped_texture_side(16384, std::nullopt), 16384u);
  EXPECT_EQ(capped_texture_side(std::nullopt, 2048), 2048u);
}

// The fallback loop over a fake runner: `window_up` tells after which attempt the creator state
// was taken (the window had come up).
struct FakeRun {
  std::vector<Result<void, std::string>> outcomes;
  int window_up_at = -1;
  std::vector<Attempt> tried;
  bool pending = true;

  vantoria_core::AppResult<void> run() {
    const std::vector<Attempt> attempts = {kGpu, kSw, kGl};
    return run_window_with_fallback(
        WindowProfile::Fast, attempts, [this] { return pending; },
        [this](const Attempt& attempt) {
          tried.push_back(attempt);
          if (int(tried.size()) - 1 == window_up_at) pending = false;
          return outcomes[tried.size() - 1];
        });
  }
};

TEST(FallbackLoop, FailuresBeforeTheWindowMoveOnUntilOneRuns) {
  FakeRun fake;
  fake.outcomes = {std::string("Vulkan indisponível: x"), std::string("sem lavapipe"), {}};
  fake.window_up_at = 2;
  auto outcome = fake.run();
  EXPECT_TRUE(outcome.ok());
  EXPECT_EQ(fake.tried, (std::vector<Attempt>{kGpu, kSw, kGl}));
}

TEST(FallbackLoop, AFailureAfterTheWindowCameUpStops) {
  FakeRun fake;
  fake.outcomes = {std::string("primeira"), std::string("o dispositivo parou"), {}};
  fake.window_up_at = 1;
  auto outcome = fake.run();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().display(), "o dispositivo parou");
  EXPECT_EQ(fake.tried.size(), 2u);
  EXPECT_EQ(wrap_window_error(outcome.error()).display(), "janela: o dispositivo parou");
}

TEST(FallbackLoop, AllFailedKeepsTheLastErrorText) {
  FakeRun fake;
  fake.outcomes = {std::string("um"), std::string("dois"), std::string("três")};
  auto outcome = fake.run();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(wrap_window_error(outcome.error()).display(),
            "janela: nenhum motor de vídeo iniciou nesta máquina: três");
}

TEST(FallbackLoop, NoAttemptsSaysWithoutDetails) {
  auto outcome = run_window_with_fallback(
      WindowProfile::Robust, {}, [] { return true; },
      [](const Attempt&) -> Result<void, std::string> { return {}; });
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().display(), "nenhum motor de vídeo iniciou nesta máquina: sem detalhes");
}

TEST(TileLayout, SplitsAtTheSideRowByRow) {
  EXPECT_EQ(tile_layout(100, 50, 8192), (std::vector<TileRect>{{0, 0, 100, 50}}));
  EXPECT_EQ(tile_layout(10000, 3000, 8192),
            (std::vector<TileRect>{{0, 0, 8192, 3000}, {8192, 0, 1808, 3000}}));
  EXPECT_EQ(tile_layout(5, 5, 2), (std::vector<TileRect>{{0, 0, 2, 2}, {2, 0, 2, 2}, {4, 0, 1, 2},
                                                         {0, 2, 2, 2}, {2, 2, 2, 2}, {4, 2, 1, 2},
                                                         {0, 4, 2, 1}, {2, 4, 2, 1}, {4, 4, 1, 1}}));
  EXPECT_TRUE(tile_layout(0, 10, 8).empty());
  uint64_t area = 0;
  for (const TileRect& t : tile_layout(16384, 9000, 2048)) area += uint64_t(t.width) * t.height;
  EXPECT_EQ(area, 16384ull * 9000);
}

TEST(Brand, PictureHasTransparentCornersAndAnOpaqueMiddle) {
  const auto& pixels = brand_image();
  ASSERT_EQ(pixels.size(), 16384u);
  auto alpha = [&](int x, int y) { return pixels[(y * 64 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(63, 0), 0);
  EXPECT_EQ(alpha(0, 63), 0);
  EXPECT_EQ(alpha(63, 63), 0);
  EXPECT_EQ(alpha(32, 8), 255);
}

TEST(Brand, OneIconRecordForEveryAttempt) {
  auto first = window_icon();
  auto second = window_icon();
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first->width, 64u);
  EXPECT_EQ(first->height, 64u);
  EXPECT_TRUE(std::equal(first->rgba.begin(), first->rgba.end(), brand_image().begin()));
}

TEST(Launchers, TitlesAndSizes) {
  auto id = vantoria_core::id::parse_device_id("123456789");
  ASSERT_TRUE(id);
  EXPECT_EQ(host_ui::client_window_title(*id), "Kelvano — 123 456 789");
  EXPECT_EQ(player::player_window_title("/tmp/sessão.tzrec"), "Kelvano — Gravação — sessão.tzrec");
  EXPECT_EQ(player::player_window_title("/tmp/"), "Kelvano — Gravação — ");
  const WindowSettings with = viewer::support_window_settings(true);
  const WindowSettings without = viewer::support_window_settings(false);
  EXPECT_EQ(with.title, "Kelvano — Suporte");
  EXPECT_EQ(std::make_pair(with.inner_width, with.inner_height), std::make_pair(1280, 800));
  EXPECT_EQ(std::make_pair(without.inner_width, without.inner_height), std::make_pair(420, 300));
}

TEST(Launchers, PlayerWithAFileThatIsNotARecordingOpensNoWindow) {
  // No display is needed: the reader refuses before any window attempt.
  auto missing = player::run_player_window("/nonexistent/gravação.tzrec");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().display().find("/nonexistent/gravação.tzrec"), std::string::npos);

  const std::filesystem::path text = std::filesystem::temp_directory_path() / "nao-gravacao.tzrec";
  {
    std::ofstream out(text);
    out << "isto não é uma gravação";
  }
  auto not_recording = player::run_player_window(text);
  std::filesystem::remove(text);
  ASSERT_FALSE(not_recording.ok());
  EXPECT_NE(not_recording.error().display().find("não é uma gravação do Kelvano"), std::string::npos)
      << not_recording.error().display();
}

TEST(Input, KeyNamesAndClickCounts) {
  uint8_t function = 0;
  char32_t character = 0;
  EXPECT_EQ(key_name_for(GLFW_KEY_F5, &function, &character), KeyName::Function);
  EXPECT_EQ(function, 5);
  EXPECT_EQ(key_name_for(GLFW_KEY_Q, &function, &character), KeyName::Character);
  EXPECT_EQ(character, U'q');
  EXPECT_EQ(key_name_for(GLFW_KEY_7, &function, &character), KeyName::Character);
  EXPECT_EQ(character, U'7');
  EXPECT_EQ(key_name_for(GLFW_KEY_KP_ENTER, &function, &character), KeyName::Enter);
  EXPECT_EQ(key_name_for(GLFW_KEY_LEFT_SHIFT, &function, &character), KeyName::Other);

  using namespace std::chrono_literals;
  ClickCounter clicks;
  const auto t0 = ClickCounter::Clock::now();
  EXPECT_EQ(clicks.press(PointerButtonName::Left, 10, 10, t0), 1u);
  EXPECT_EQ(clicks.press(PointerButtonName::Left, 12, 11, t0 + 200ms), 2u);
  EXPECT_EQ(clicks.press(PointerButtonName::Left, 12, 11, t0 + 400ms), 3u);
  EXPECT_EQ(clicks.press(PointerButtonName::Right, 12, 11, t0 + 450ms), 1u);
  EXPECT_EQ(clicks.press(PointerButtonName::Left, 30, 11, t0 + 500ms), 1u);  // moved away
  EXPECT_EQ(clicks.press(PointerButtonName::Left, 30, 11, t0 + 1200ms), 1u);  // too late
}

}  // namespace
}  // namespace vantoria_app::render
