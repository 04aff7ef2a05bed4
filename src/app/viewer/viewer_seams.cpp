#include "app/viewer/viewer_seams.h"

#include "app/call/call_state.h"

namespace vantoria_app::viewer::seams {

std::optional<RecordingShown> recording_status(const technician::CallHandle&) { return std::nullopt; }
void stop_recording_from_ui(const technician::CallHandle&) {}
void recording_mode_menu(ViewerApp&) {}
uint64_t unread_lines(const technician::CallHandle& call) { return call ? call::call_snapshot(*call).unread : 0; }
void take_recording_outcome(ViewerApp&) {}
void viewer_notice_panel(ViewerApp&) {}
void viewer_conversation_pane(ViewerApp&, render::GuiContext&) {}

}  // namespace vantoria_app::viewer::seams
