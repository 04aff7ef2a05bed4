#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/recording/export_frames.h"

namespace vantoria_core::recording {

// The arithmetic of an export: names, picture size and the frame time line. Exact in 64 bits for
// any duration (no product can wrap).

// The rate the command line asks for, kept within 1..30 frames per second.
uint32_t clamp_export_fps(uint32_t fps);

// Beside the recording: "<its stem>.avi" ("gravacao.avi" without a file name), made free.
std::filesystem::path export_output_path(const std::filesystem::path& recording);

// The first part is `out` itself; part n >= 2 is "<stem> (parte n).avi" beside it ("video"
// without a stem). These names are not made free: creating a taken one fails.
std::filesystem::path export_part_path(const std::filesystem::path& out, uint32_t part);

inline constexpr uint64_t kMaxExportSide = 1920;

// The output picture for a full recording: from the first screen size (at most 1920 wide, a
// taller one fitted to 1920 high, even sides, at least 2), 1280 x 720 when there is none;
// call-only recordings are 640 x 240.
FrameSize export_frame_size(bool call_only, std::optional<FrameSize> first_screen);

// Frames 0..M are written, M = max(duration, 1) * fps / 1000.
uint64_t last_frame_index(uint64_t duration_ms, uint32_t fps);
// Frame i shows the recording at i * 1000 / fps ms.
uint64_t frame_time_ms(uint64_t frame, uint32_t fps);
// The audio written up to and including frame i ends at sample (i + 1) * 16000 / fps.
uint64_t audio_target_sample(uint64_t frame, uint32_t fps);
// Whole percent done before frame i of `frames`: i / frames * 100 in single precision, truncated.
int export_percent(uint64_t frame, uint64_t frames);

}  // namespace vantoria_core::recording
