#pragma once
// What the call engine hands the devices (capture and playback callbacks) and how it turns
// received media back into sound and pictures.

#include <cstdint>
#include <vector>

#include "app/call/call_state.h"
#include "core/error/result.h"

namespace vantoria_app::call {

// Built when the own microphone or camera is switched on; each owns its state.
vantoria_core::media::MicrophoneCallback make_microphone_callback(CallState& call, MediaSink sink);
vantoria_core::media::CameraCallback make_camera_callback(CallState& call, MediaSink sink);
// Plays the call's mixer.
vantoria_core::media::SpeakerCallback make_speaker_callback(CallState& call);

// A received audio block as 16 kHz samples; Malformed for a damaged or oversized one.
vantoria_core::Result<std::vector<int16_t>> decode_call_audio(const vantoria_core::wire::AudioChunk& chunk);
// A received camera picture; Malformed when it breaks the codec's limits.
vantoria_core::Result<Frame> decode_call_picture(const vantoria_core::wire::VideoFrame& picture);

// The peer's voice, towards the speaker.
void push_peer_audio(CallState& call, const std::vector<int16_t>& samples);
// Empties the mixer and holds the next audio back until enough has arrived.
void clear_call_mixer(CallState& call);

}  // namespace vantoria_app::call
