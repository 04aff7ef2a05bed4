#include "app/call/recording_control.h"

namespace vantoria_app::call {

void note_screen_info(CallState& call, const vantoria_core::wire::ScreenInfo& info) {
  CallLock state(call);
  state->screen_info = info;
}

// Recordings are not part of this build yet: nothing records.
bool recording_takes_screen(CallState&) { return false; }
bool recording_wants_full_frame(CallState&) { return false; }
void record_tiles(CallState&, std::vector<vantoria_core::wire::EncodedTile>) {}
void record_frame_end(CallState&) {}

}  // namespace vantoria_app::call
