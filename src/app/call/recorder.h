#pragma once
// The call engine's way into the active recording: every event is offered, and dropped when
// nothing records. The writer never blocks, so the slot's lock is held only briefly.

#include <cstdint>
#include <string>

#include "app/call/call_state.h"
#include "core/recording/format.h"

namespace vantoria_app::call {

using vantoria_core::recording::RecEvent;
using vantoria_core::recording::RecSide;

inline RecSide own_side(const CallState& call) { return call.is_client ? RecSide::Client : RecSide::Technician; }
inline RecSide peer_side(const CallState& call) { return call.is_client ? RecSide::Technician : RecSide::Client; }

// Hands the event to the active writer, or drops it.
void record_if_active(RecorderSlot& recorder, RecEvent event);

void record_chat(CallState& call, uint8_t sender, const std::string& text);
void record_notice(CallState& call, const std::string& text);
void record_audio(CallState& call, RecSide side, const vantoria_core::wire::AudioChunk& chunk);
void record_camera(CallState& call, RecSide side, const vantoria_core::wire::VideoFrame& picture);
// From the capture callbacks, which hold only the session's sink.
void record_sink_audio(const MediaSink& sink, RecSide side, const vantoria_core::wire::AudioChunk& chunk);
void record_sink_camera(const MediaSink& sink, RecSide side, const vantoria_core::wire::VideoFrame& picture);

}  // namespace vantoria_app::call
