#pragma once
// The support side's recording of a session: starting and stopping it with the client told,
// feeding it what the session produces and asking for full frames as seek points.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/call/call_state.h"
#include "core/error/result.h"

namespace vantoria_app::call {

inline constexpr std::chrono::seconds kFullFrameInterval{60};

struct RecordingStatus {
  std::chrono::steady_clock::duration elapsed{};
  vantoria_core::wire::RecordingMode mode = vantoria_core::wire::RecordingMode::Full;
  std::filesystem::path path;
};

// Documents (else the temporary folder), then "Kelvano", then "Gravações"; not created here.
std::filesystem::path recordings_dir();
// Every ASCII letter and digit stays, every other character becomes one "-".
std::string sanitize_file_name_part(std::string_view text);
// "Kelvano {peer} {local time}.tzrec", both cleaned.
std::string recording_file_name(std::string_view peer, std::string_view local_time);

// The new file's path, or the text for the user (the recording was not started).
vantoria_core::Result<std::filesystem::path, std::string> start_recording(CallState& call,
                                                                          const std::filesystem::path& folder,
                                                                          vantoria_core::wire::RecordingMode mode,
                                                                          const std::string& peer);
// None when nothing was recording. With `tell_peer` the client hears that it ended.
std::optional<RecordingOutcome> stop_recording(CallState& call, bool tell_peer);
// Stops with the client told and leaves the outcome for the support window.
std::optional<RecordingOutcome> stop_recording_from_ui(CallState& call);
std::optional<RecordingStatus> recording_status(CallState& call);

// Every ScreenInfo from the client: kept for the next recording, and recorded by a running one.
void note_screen_info(CallState& call, const vantoria_core::wire::ScreenInfo& info);
// True while a recording of the whole session runs.
bool recording_takes_screen(CallState& call);
// True when the loop must send RequestFull now (asked once a second).
bool recording_wants_full_frame(CallState& call);

void record_tiles(CallState& call, std::vector<vantoria_core::wire::EncodedTile> tiles);
void record_frame_end(CallState& call);

// "gravação salva: {} · {:.1} MB{}" or "a gravação falhou: {}".
std::string recording_outcome_text(const RecordingOutcome& outcome);

}  // namespace vantoria_app::call
