#pragma once
// Where the support window meets the conversation panel, the recordings and the file manager.
// Until those are part of the build each of these shows nothing and does nothing; their issues
// fill them in. The unread count already comes from the call state.

#include <cstdint>
#include <optional>
#include <string>

#include "app/technician/call_link.h"

namespace vantoria_app::render {
class GuiContext;
}

namespace vantoria_app::viewer {

struct ViewerApp;

namespace seams {

// A running recording as the top bar shows it.
struct RecordingShown {
  uint64_t elapsed_seconds = 0;
  bool full = true;  // the whole session; false: the call's audio and video only
};

std::optional<RecordingShown> recording_status(const technician::CallHandle& call);
void stop_recording_from_ui(const technician::CallHandle& call);
// The contents of the "Gravar" drop-down.
void recording_mode_menu(ViewerApp& app);
// Conversation lines of the client not shown yet.
uint64_t unread_lines(const technician::CallHandle& call);
// Takes the outcome of the last stopped recording into the notice line.
void take_recording_outcome(ViewerApp& app);
// The notice line's height in a window `width` wide: its buttons may take more than one row.
float viewer_notice_height(const ViewerApp& app, float width);
// The notice line's contents.
void viewer_notice_panel(ViewerApp& app);
// The conversation and call panel's contents.
void viewer_conversation_pane(ViewerApp& app, render::GuiContext& gui);
// The client's roots asked for when the remote pane holds no entries yet.
void request_client_roots_if_empty(ViewerApp& app);
// One local file sent to the remote pane's folder.
void copy_to_client(ViewerApp& app, const std::string& path);
// The file manager was opened from the top bar.
void files_opened(ViewerApp& app);
// The file manager in the central area, with the answers the session queued for it.
void file_manager_frame(ViewerApp& app, render::GuiContext& gui, bool ended);

}  // namespace seams
}  // namespace vantoria_app::viewer
