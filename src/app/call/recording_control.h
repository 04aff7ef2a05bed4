#pragma once
// The support side's recording of a session: what the session loop asks of it.

#include <vector>

#include "app/call/call_state.h"

namespace vantoria_app::call {

// Every ScreenInfo from the client: kept for the next recording, and recorded by a running one.
void note_screen_info(CallState& call, const vantoria_core::wire::ScreenInfo& info);
// True while a recording of the whole session runs.
bool recording_takes_screen(CallState& call);
// True when the loop must send RequestFull now (asked once a second).
bool recording_wants_full_frame(CallState& call);

void record_tiles(CallState& call, std::vector<vantoria_core::wire::EncodedTile> tiles);
void record_frame_end(CallState& call);

}  // namespace vantoria_app::call
