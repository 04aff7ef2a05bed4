#include "app/call/recorder.h"

namespace vantoria_app::call {

namespace rec = vantoria_core::recording;

void record_if_active(RecorderSlot& recorder, RecEvent event) {
  std::lock_guard<std::mutex> lock(recorder.lock);
  if (recorder.writer) rec::record_event(*recorder.writer, std::move(event));
}

void record_chat(CallState& call, uint8_t sender, const std::string& text) {
  record_if_active(*call.recorder, rec::RecChat{sender, text});
}

void record_notice(CallState& call, const std::string& text) {
  record_if_active(*call.recorder, rec::RecNotice{text});
}

void record_audio(CallState& call, RecSide side, const vantoria_core::wire::AudioChunk& chunk) {
  record_if_active(*call.recorder, rec::RecAudio{side, chunk});
}

void record_camera(CallState& call, RecSide side, const vantoria_core::wire::VideoFrame& picture) {
  record_if_active(*call.recorder, rec::RecCamera{side, picture});
}

void record_sink_audio(const MediaSink& sink, RecSide side, const vantoria_core::wire::AudioChunk& chunk) {
  if (sink.recorder) record_if_active(*sink.recorder, rec::RecAudio{side, chunk});
}

void record_sink_camera(const MediaSink& sink, RecSide side, const vantoria_core::wire::VideoFrame& picture) {
  if (sink.recorder) record_if_active(*sink.recorder, rec::RecCamera{side, picture});
}

}  // namespace vantoria_app::call
