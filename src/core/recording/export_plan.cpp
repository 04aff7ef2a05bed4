#include "core/recording/export_plan.h"

#include <algorithm>
#include <cmath>

#include "core/files/names.h"

namespace vantoria_core::recording {

namespace {

// value * num / den without overflow while value / den * num fits (num and den are small).
uint64_t mul_div(uint64_t value, uint64_t num, uint64_t den) {
  return value / den * num + value % den * num / den;
}

uint32_t even_side(uint64_t side) {
  if (side < 3) return 2;
  return static_cast<uint32_t>(side & ~uint64_t{1});
}

}  // namespace

uint32_t clamp_export_fps(uint32_t fps) { return std::clamp<uint32_t>(fps, 1, 30); }

std::filesystem::path export_output_path(const std::filesystem::path& recording) {
  std::filesystem::path dir = recording.parent_path();
  if (dir.empty()) dir = ".";
  std::string stem = recording.has_filename() ? recording.stem().string() : "gravacao";
  if (stem.empty()) stem = "gravacao";
  return files::unique_path(dir, stem + ".avi");
}

std::filesystem::path export_part_path(const std::filesystem::path& out, uint32_t part) {
  if (part <= 1) return out;
  std::string stem = out.stem().string();
  if (stem.empty()) stem = "video";
  return out.parent_path() / (stem + " (parte " + std::to_string(part) + ").avi");
}

FrameSize export_frame_size(bool call_only, std::optional<FrameSize> first_screen) {
  if (call_only) return {640, 240};
  if (!first_screen) return {1280, 720};
  const uint64_t w = first_screen->width;
  const uint64_t w0 = std::min<uint64_t>(w, kMaxExportSide);
  const uint64_t h = uint64_t{first_screen->height} * w0 / std::max<uint64_t>(w, 1);
  if (h <= kMaxExportSide) return {even_side(w0), even_side(h)};
  // A tall screen is fitted by its height, so no picture outgrows 1920 x 1920.
  const uint64_t h1 = std::max<uint64_t>(first_screen->height, 1);
  return {even_side(w * kMaxExportSide / h1), even_side(kMaxExportSide)};
}

uint64_t last_frame_index(uint64_t duration_ms, uint32_t fps) {
  return mul_div(std::max<uint64_t>(duration_ms, 1), fps, 1000);
}

uint64_t frame_time_ms(uint64_t frame, uint32_t fps) { return mul_div(frame, 1000, fps); }

uint64_t audio_target_sample(uint64_t frame, uint32_t fps) {
  return mul_div(frame + 1, 16000, fps);
}

int export_percent(uint64_t frame, uint64_t frames) {
  const float percent = static_cast<float>(frame) / static_cast<float>(frames) * 100.0f;
  if (std::isnan(percent)) return 0;
  return static_cast<int>(percent);
}

}  // namespace vantoria_core::recording
