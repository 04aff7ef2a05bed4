#pragma once
// The call engine's way into the active recording: every event is offered, and dropped when
// nothing records.

#include <cstdint>
#include <string>

#include "app/call/call_state.h"

namespace vantoria_app::call {

// Whose media a recorded audio or camera record carries.
enum : uint8_t { kSideTechnician = 0, kSideClient = 1 };
inline uint8_t own_side(const CallState& call) { return call.is_client ? kSideClient : kSideTechnician; }
inline uint8_t peer_side(const CallState& call) { return call.is_client ? kSideTechnician : kSideClient; }

void record_chat(CallState& call, uint8_t sender, const std::string& text);
void record_notice(CallState& call, const std::string& text);
void record_audio(CallState& call, uint8_t side, const vantoria_core::wire::AudioChunk& chunk);
void record_camera(CallState& call, uint8_t side, const vantoria_core::wire::VideoFrame& picture);
// From the capture callbacks, which hold only the session's sink.
void record_sink_audio(const MediaSink& sink, uint8_t side, const vantoria_core::wire::AudioChunk& chunk);
void record_sink_camera(const MediaSink& sink, uint8_t side, const vantoria_core::wire::VideoFrame& picture);

}  // namespace vantoria_app::call
