#include "app/call/media_callbacks.h"

namespace vantoria_app::call {

namespace media = vantoria_core::media;
using vantoria_core::CoreError;

// The media codecs are not part of this build yet: devices open, but nothing is coded or played.
media::MicrophoneCallback make_microphone_callback(CallState&, MediaSink) {
  return [](std::span<const float>, uint32_t, uint16_t) {};
}

media::CameraCallback make_camera_callback(CallState&, MediaSink) {
  return [](Frame) {};
}

media::SpeakerCallback make_speaker_callback(CallState&) {
  return [](std::span<float> out, uint32_t, uint16_t) { std::fill(out.begin(), out.end(), 0.0f); };
}

vantoria_core::Result<std::vector<int16_t>> decode_call_audio(const vantoria_core::wire::AudioChunk&) {
  return CoreError::malformed();
}

vantoria_core::Result<Frame> decode_call_picture(const vantoria_core::wire::VideoFrame&) {
  return CoreError::malformed();
}

void push_peer_audio(CallState&, const std::vector<int16_t>&) {}

void clear_call_mixer(CallState&) {}

}  // namespace vantoria_app::call
