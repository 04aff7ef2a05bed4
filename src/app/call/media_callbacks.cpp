#include "app/call/media_callbacks.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/call/recorder.h"
#include "core/media/audio_path.h"
#include "core/media/video.h"

namespace vantoria_app::call {

namespace media = vantoria_core::media;
namespace wire = vantoria_core::wire;
using vantoria_core::sync::SendStatus;

namespace {

// Offers one message to the media queue without waiting; a full or closed queue drops it.
void offer_media(const MediaSink& sink, Message message) {
  if (sink.media.try_send(std::move(message)) != SendStatus::Sent) sink.media_dropped->fetch_add(1);
}

// The windows draw the microphone's meter from the level: they are asked to repaint when the
// percentage shown would change, at most at the meter's useful rate. The callbacks keep coming
// while the microphone is on, so a change held back is asked for at a later one (the fall to
// rest when the sound stops included).
struct MeterRepaint {
  long shown = 0;  // percent, as last asked for
  std::chrono::steady_clock::time_point asked{};
};
constexpr std::chrono::milliseconds kMeterRepaintInterval{66};

bool meter_repaint_due(MeterRepaint& meter, float level, std::chrono::steady_clock::time_point now) {
  const long percent = std::lround(std::clamp(level, 0.0f, 1.0f) * 100.0f);
  if (percent == meter.shown || now - meter.asked < kMeterRepaintInterval) return false;
  meter.shown = percent;
  meter.asked = now;
  return true;
}

struct MicrophoneState {
  std::optional<media::CaptureConverter> converter;
  MediaSink sink;
  std::shared_ptr<std::atomic<uint32_t>> level;
  std::weak_ptr<CallState> call;  // for the meter's repaints; an open microphone does not keep it
  RecSide side = RecSide::Technician;
  MeterRepaint meter;
};

void microphone_callback(MicrophoneState& state, std::span<const float> samples, uint32_t rate, uint16_t channels) {
  if (!state.converter) state.converter = media::new_capture_converter(rate, channels);
  for (media::CapturedBlock& block : media::capture_blocks(*state.converter, samples)) {
    wire::AudioChunk chunk{block.seq, wire::AudioCodec::ImaAdpcm16k, std::move(block.block)};
    record_sink_audio(state.sink, state.side, chunk);  // recorded first: a full queue loses it only for the peer
    offer_media(state.sink, Message{std::move(chunk)});
  }
  store_level(*state.level, state.converter->level);
  if (!meter_repaint_due(state.meter, state.converter->level, std::chrono::steady_clock::now())) return;
  if (std::shared_ptr<CallState> call = state.call.lock()) request_repaint(*call);
}

struct CameraState {
  media::CameraFrameEncoder encoder;
  MediaSink sink;
  std::weak_ptr<CallState> call;  // an open camera does not keep a finished call state alive
  RecSide side = RecSide::Technician;
};

void camera_frame_callback(CameraState& state, Frame frame) {
  std::optional<media::EncodedCameraFrame> encoded =
      media::encode_video_frame(state.encoder, frame, media::CameraClock::now());
  if (!encoded) return;
  record_sink_camera(state.sink, state.side, encoded->message);
  offer_media(state.sink, Message{std::move(encoded->message)});
  std::shared_ptr<CallState> call = state.call.lock();
  if (!call) return;
  std::optional<Frame> previous;
  {
    CallLock fields(*call);
    previous = std::exchange(fields->local_camera, std::move(encoded->scaled));
  }
  call->local_camera_seq->fetch_add(1);
  request_repaint(*call);
}

}  // namespace

media::MicrophoneCallback make_microphone_callback(CallState& call, MediaSink sink) {
  auto state = std::make_shared<MicrophoneState>();
  state->sink = std::move(sink);
  state->level = call.mic_level;
  state->call = call.weak_from_this();
  state->side = own_side(call);
  return [state](std::span<const float> samples, uint32_t rate, uint16_t channels) {
    microphone_callback(*state, samples, rate, channels);
  };
}

media::CameraCallback make_camera_callback(CallState& call, MediaSink sink) {
  auto state = std::make_shared<CameraState>();
  state->sink = std::move(sink);
  state->call = call.weak_from_this();
  state->side = own_side(call);
  return [state](Frame frame) { camera_frame_callback(*state, std::move(frame)); };
}

media::SpeakerCallback make_speaker_callback(CallState& call) {
  auto feed = std::make_shared<media::SpeakerFeed>(call.mixer);
  return [feed](std::span<float> out, uint32_t rate, uint16_t channels) {
    media::fill_speaker_from_mixer(*feed, out, rate, channels);
  };
}

vantoria_core::Result<std::vector<int16_t>> decode_call_audio(const wire::AudioChunk& chunk) {
  if (chunk.data.size() > media::kAdpcmMaxBlockBytes) return vantoria_core::CoreError::malformed();
  return media::adpcm_decode(chunk.data, media::kAdpcmDecodeLimit);
}

vantoria_core::Result<Frame> decode_call_picture(const wire::VideoFrame& picture) {
  return media::decode_video_frame(picture);
}

void push_peer_audio(CallState& call, const std::vector<int16_t>& samples) {
  std::lock_guard<std::mutex> lock(call.mixer->lock);
  media::mixer_push(call.mixer->sources.front(), samples);
}

void clear_call_mixer(CallState& call) {
  std::lock_guard<std::mutex> lock(call.mixer->lock);
  media::clear_mixer(*call.mixer);
}

}  // namespace vantoria_app::call
