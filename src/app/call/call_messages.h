#pragma once
// The protocol side of the call engine: received conversation and call messages, switching the
// own microphone and camera, handing call pictures to the windows, and the end of a session.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/call/call_state.h"

namespace vantoria_app::call {

// A received message with tag 21 to 26; any other is dropped. Never waits on the peer.
void handle_call_message(CallState& call, Message message);

// The session is over, whatever ended it: recording stopped, devices closed, link dropped.
void media_off_on_session_end(CallState& call);

// Tells the peer which of the own devices are on, when the peer has calls.
void send_media_state(CallState& call);

// None on success, else the text for the user. Opening may wait up to 15 s (camera) or 10 s.
std::optional<std::string> set_camera(CallState& call, bool on);
std::optional<std::string> set_microphone(CallState& call, bool on);

struct FrameUnchanged {};
struct FrameCleared {};
using FrameChange = std::variant<FrameUnchanged, FrameCleared, Frame>;

// The peer's (or the own) camera picture when it is not the one with number `last_seen`.
FrameChange take_remote_frame_if_changed(CallState& call, uint64_t& last_seen);
FrameChange take_local_frame_if_changed(CallState& call, uint64_t& last_seen);

}  // namespace vantoria_app::call
