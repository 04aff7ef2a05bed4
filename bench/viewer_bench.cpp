// The support window's picture path on a 1920x1080 frame: the canvas's changed rectangles (10% of
// the screen) converted and handed to the texture, beside a whole-frame upload and a plain
// memcpy of the same 8 MB; first into a byte counter, then into each engine's real texture
// (run under xvfb-run for those).
#include <benchmark/benchmark.h>

#include <cstring>

#include <functional>

#include "app/render/runner.h"
#include "app/viewer/screen_texture.h"
#include "app/viewer/viewer_window.h"

namespace {

using namespace vantoria_app::viewer;
namespace render = vantoria_app::render;
namespace screen = vantoria_core::screen;
namespace wire = vantoria_core::wire;

constexpr uint32_t kWidth = 1920, kHeight = 1080;

// Counts bytes; the conversion and the copy out of the frame are what is measured.
class CountingTexture : public ScreenTextureSink {
 public:
  uint64_t bytes = 0;
  void create_blank(uint32_t, uint32_t) override {}
  void show_whole() override {}
  void write_rect(const wire::Rect&, vantoria_core::ByteView rgba) override { bytes += rgba.size(); }
  void release() override {}
};

// Every tenth 64x64 tile of the grid: 10% of the screen, spread over it.
std::vector<wire::Rect> tenth_of_tiles() {
  std::vector<wire::Rect> all = screen::tile_grid(kWidth, kHeight);
  std::vector<wire::Rect> some;
  for (size_t i = 0; i < all.size(); i += 10) some.push_back(all[i]);
  return some;
}

screen::ScreenCanvas full_canvas() {
  screen::ScreenCanvas canvas;
  screen::configure_canvas(canvas, wire::ScreenInfo{kWidth, kHeight, 64});
  for (size_t i = 0; i < canvas.frame->data.size(); ++i) canvas.frame->data[i] = static_cast<uint8_t>(i * 7);
  canvas.dirty.clear();
  return canvas;
}

void BM_DirtyTenPercent(benchmark::State& state) {
  screen::ScreenCanvas canvas = full_canvas();
  TextureSize size{kWidth, kHeight, kHeight};  // the whole picture is in
  CountingTexture texture;
  const std::vector<wire::Rect> dirty = tenth_of_tiles();
  for (auto _ : state) {
    canvas.dirty = dirty;
    update_screen_texture(canvas, size, texture);
  }
  state.SetBytesProcessed(static_cast<int64_t>(texture.bytes));
}
BENCHMARK(BM_DirtyTenPercent)->Unit(benchmark::kMillisecond);

void BM_WholeFrame(benchmark::State& state) {
  screen::ScreenCanvas canvas = full_canvas();
  CountingTexture texture;
  for (auto _ : state) {
    TextureSize size;  // no texture yet: the whole picture loads
    update_screen_texture(canvas, size, texture);
  }
  state.SetBytesProcessed(static_cast<int64_t>(texture.bytes));
}
BENCHMARK(BM_WholeFrame)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> from(size_t{kWidth} * kHeight * 4, 1), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(from.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);


// ---- the same into a real texture of each engine (needs an X display: xvfb-run); Vulkan on the
// CPU adapter, as these machines have no other

// Runs `body` inside the first frame of a small window opened with `attempt`.
std::string in_window(const render::Attempt& attempt, const std::function<void(render::GuiContext&)>& body) {
  struct OneFrame final : render::WindowApp {
    std::function<void(render::GuiContext&)> body;
    void draw_frame(render::GuiContext& gui, render::Frame& frame) override {
      if (body) std::exchange(body, nullptr)(gui);
      frame.close();
    }
  };
  render::WindowSettings settings;
  settings.title = "bancada";
  settings.inner_width = 320;
  settings.inner_height = 240;
  render::RunnerOptions options;
  options.vsync = false;
  auto creator = [&](render::GuiContext&) -> vantoria_core::Result<std::unique_ptr<render::WindowApp>, std::string> {
    auto app = std::make_unique<OneFrame>();
    app->body = body;
    return std::unique_ptr<render::WindowApp>(std::move(app));
  };
  auto opened = render::run_native(attempt, settings, creator, options);
  return opened.ok() ? std::string() : opened.error();
}

void engine_upload(benchmark::State& state, const render::Attempt& attempt, bool whole) {
  bool ran = false;
  const std::string failure = in_window(attempt, [&](render::GuiContext& gui) {
    ran = true;
    screen::ScreenCanvas canvas = full_canvas();
    std::unique_ptr<ScreenTextureSink> texture = make_gui_screen_texture(gui);
    TextureSize size;
    update_screen_texture(canvas, size, *texture);  // the first picture loads the texture
    const std::vector<wire::Rect> dirty = tenth_of_tiles();
    int64_t bytes = 0;
    for (auto _ : state) {
      if (whole) size = TextureSize{};
      canvas.dirty = dirty;
      update_screen_texture(canvas, size, *texture);
      bytes += whole ? int64_t{kWidth} * kHeight * 4 : int64_t(dirty.size()) * 64 * 64 * 4;
    }
    state.SetBytesProcessed(bytes);
  });
  if (!ran) state.SkipWithError(("no window with this engine here (run under xvfb-run): " + failure).c_str());
}

void BM_Engine_DirtyTenPercent_OpenGl(benchmark::State& state) {
  engine_upload(state, render::Attempt{render::RenderBackend::OpenGl, false}, false);
}
void BM_Engine_WholeFrame_OpenGl(benchmark::State& state) {
  engine_upload(state, render::Attempt{render::RenderBackend::OpenGl, false}, true);
}
void BM_Engine_DirtyTenPercent_Vulkan(benchmark::State& state) {
  engine_upload(state, render::Attempt{render::RenderBackend::GpuEngine, true}, false);
}
void BM_Engine_WholeFrame_Vulkan(benchmark::State& state) {
  engine_upload(state, render::Attempt{render::RenderBackend::GpuEngine, true}, true);
}
BENCHMARK(BM_Engine_DirtyTenPercent_OpenGl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_WholeFrame_OpenGl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_DirtyTenPercent_Vulkan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_WholeFrame_Vulkan)->Unit(benchmark::kMillisecond);

}  // namespace
