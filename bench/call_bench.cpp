// The call's media path. One-way audio latency from a microphone block to the speaker block that
// plays it (synthetic 48 kHz devices, 20 ms callbacks, messages encoded and decoded as on the
// wire, in memory), and the CPU a running call with camera needs per second: ten camera pictures
// coded and decoded, 25 audio blocks each way coded, decoded and mixed.
#include <benchmark/benchmark.h>

#include <cmath>

#include "app/call/call_messages.h"
#include "app/call/call_state.h"
#include "core/media/audio_path.h"
#include "core/media/fake_devices.h"
#include "core/media/video.h"
#include "core/wire/message.h"

namespace {

namespace call = vantoria_app::call;
namespace media = vantoria_core::media;
namespace wire = vantoria_core::wire;

constexpr uint32_t kRate = 48000;
constexpr size_t kCallbackFrames = 960;  // 20 ms

// A media device that never opens anything: the benchmark drives the callbacks itself.
class DrivenDevices final : public media::MediaDevices {
 public:
  vantoria_core::Result<media::MediaStreamHandle> open_microphone(media::MicrophoneCallback) override { return stream(); }
  vantoria_core::Result<media::MediaStreamHandle> open_speaker(media::SpeakerCallback) override { return stream(); }
  vantoria_core::Result<media::MediaStreamHandle> open_camera(media::CameraCallback) override { return stream(); }

 private:
  static vantoria_core::Result<media::MediaStreamHandle> stream() {
    return media::MediaStreamHandle(std::make_unique<media::InertStream>());
  }
};

// Over the wire and back, as the session does.
wire::Message carried(const wire::Message& message) {
  return vantoria_core::wire::decode_message(wire::encode_message(message)).value();
}

// Silence, then a tone from the 20th callback on: how many milliseconds of device time pass
// from the callback that carries the tone's onset to the speaker callback that first plays it.
void BM_OneWayAudioLatency(benchmark::State& state) {
  double latency_ms = 0;
  for (auto _ : state) {
    auto receiver = call::new_call_state(std::make_shared<DrivenDevices>(), false);
    call::AttachedQueues queues = call::attach_session(*receiver);
    call::set_peer_features(*receiver, 7);
    media::CaptureConverter capture = media::new_capture_converter(kRate, 1);
    media::SpeakerFeed speaker(receiver->mixer);
    std::vector<float> mic(kCallbackFrames);
    std::vector<float> out(kCallbackFrames * 2);
    constexpr int kOnset = 20;
    std::optional<int> heard_at;
    for (int tick = 0; tick < 100 && !heard_at; ++tick) {
      for (size_t i = 0; i < mic.size(); ++i) {
        const double t = static_cast<double>(tick * kCallbackFrames + i) / kRate;
        mic[i] = tick >= kOnset ? static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * t)) : 0.0f;
      }
      for (media::CapturedBlock& block : media::capture_blocks(capture, mic)) {
        wire::Message message{wire::AudioChunk{block.seq, wire::AudioCodec::ImaAdpcm16k, std::move(block.block)}};
        call::handle_call_message(*receiver, carried(message));
      }
      media::fill_speaker_from_mixer(speaker, out, kRate, 2);
      for (float v : out) {
        if (std::fabs(v) > 0.05f) {
          heard_at = tick;
          break;
        }
      }
    }
    latency_ms = heard_at ? (*heard_at - kOnset) * 20.0 : -1.0;
    call::media_off_on_session_end(*receiver);
  }
  state.counters["one_way_latency_ms"] = latency_ms;
}
BENCHMARK(BM_OneWayAudioLatency)->Unit(benchmark::kMillisecond);

// One second of a call with camera, both directions of audio and one camera: the work of the
// sender (capture, coding) and of the receiver (decoding, mixing, playing).
void BM_CallSecondWithCamera(benchmark::State& state) {
  auto receiver = call::new_call_state(std::make_shared<DrivenDevices>(), false);
  call::AttachedQueues queues = call::attach_session(*receiver);
  call::set_peer_features(*receiver, 7);
  media::CaptureConverter capture = media::new_capture_converter(kRate, 1);
  media::SpeakerFeed speaker(receiver->mixer);
  std::vector<float> mic(kCallbackFrames);
  std::vector<float> out(kCallbackFrames * 2);
  const vantoria_core::screen::Frame picture = media::fake_camera_picture(0);
  uint64_t block = 0;
  for (auto _ : state) {
    media::CameraFrameEncoder encoder;
    auto now = media::CameraClock::now();
    for (int tick = 0; tick < 50; ++tick) {  // 50 callbacks of 20 ms
      media::fake_microphone_block(block++, mic);
      for (int side = 0; side < 2; ++side) {  // both sides speak
        for (media::CapturedBlock& captured : media::capture_blocks(capture, mic)) {
          wire::AudioChunk chunk{captured.seq, wire::AudioCodec::ImaAdpcm16k, std::move(captured.block)};
          call::handle_call_message(*receiver, wire::Message{std::move(chunk)});
        }
        media::fill_speaker_from_mixer(speaker, out, kRate, 2);
      }
      if (tick % 5 == 0) {  // ten pictures a second
        now += std::chrono::milliseconds(100);
        auto encoded = media::encode_video_frame(encoder, picture, now);
        if (encoded) call::handle_call_message(*receiver, wire::Message{std::move(encoded->message)});
      }
    }
    while (queues.messages.try_recv()) {
    }
  }
  state.counters["cpu_seconds_per_call_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  call::media_off_on_session_end(*receiver);
}
BENCHMARK(BM_CallSecondWithCamera)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
