#include "app/call/recorder.h"

namespace vantoria_app::call {

// Recordings are not part of this build yet: every event is dropped, as with none active.
void record_chat(CallState&, uint8_t, const std::string&) {}
void record_notice(CallState&, const std::string&) {}
void record_audio(CallState&, uint8_t, const vantoria_core::wire::AudioChunk&) {}
void record_camera(CallState&, uint8_t, const vantoria_core::wire::VideoFrame&) {}
void record_sink_audio(const MediaSink&, uint8_t, const vantoria_core::wire::AudioChunk&) {}
void record_sink_camera(const MediaSink&, uint8_t, const vantoria_core::wire::VideoFrame&) {}

}  // namespace vantoria_app::call
