#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "core/error/result.h"
#include "core/recording/transcript.h"

namespace vantoria_core::recording {

// What an export wrote: the AVI parts in order (the first is the output path) and the
// conversation beside them, when the recording has one.
struct ExportOutput {
  std::vector<std::filesystem::path> parts;
  std::optional<std::filesystem::path> transcript;
};

// What a front end hears from a running export. Every member may be left empty.
struct ExportEvents {
  // The output path is chosen; nothing is written yet.
  std::function<void(const std::filesystem::path& recording, const std::filesystem::path& out)>
      started;
  // After frame `frame` of `frames` is written, every 10 frames from frame 0. False cancels: the
  // current part is finished and the export ends with "exportação cancelada".
  std::function<bool(uint64_t frame, uint64_t frames)> progress;
  // Asked between records and between frames: true stops the export as a false from
  // `progress` does, so a cancel never waits for ten frames of a heavy recording.
  std::function<bool()> cancelled;
  // Every part is finished; the transcript comes next.
  std::function<void()> video_done;
  // The finished parts are under their names (at the end, or at a cancel): they stay whatever
  // happens after.
  std::function<void(const std::vector<std::filesystem::path>& parts)> parts_named;
};

inline constexpr const char* kExportCancelled = "exportação cancelada";
inline constexpr const char* kRecordingDamaged = "gravação vazia ou corrompida";

// Replays the recording at `fps` (kept within 1..30), not paced to real time, into Motion-JPEG
// AVI parts with the recorded audio, and writes the conversation as text beside them, its times
// shown by `local_time`. `out` absent: beside the recording under a free name. Nothing existing
// is ever replaced: a part's or the conversation's name taken while the export ran gives it the
// next free name. Parts are written under work names and take their names once finished, so a
// failed export leaves no unfinished file under a final name, and finished parts stay even when
// the conversation cannot be written (the error is then the conversation's). A recording whose
// times run far past its own span (out of order, or a day past the rest) is refused as damaged.
// A part is closed before the next picture would take it, index included, past
// `part_limit_bytes` (tests lower it to see parts without writing gigabytes).
Result<ExportOutput> export_recording(const std::filesystem::path& recording,
                                      const std::optional<std::filesystem::path>& out,
                                      uint32_t fps, const LocalTimeText& local_time,
                                      const ExportEvents& events = {},
                                      uint64_t part_limit_bytes = 1'000'000'000);

}  // namespace vantoria_core::recording
