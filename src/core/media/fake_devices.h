#pragma once
// Generated devices for `host --fake-media`: moving colour bars, a 440 Hz tone, and a speaker that
// only measures what it is given.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/media/devices.h"

namespace vantoria_core::media {

inline constexpr uint32_t kFakeCameraWidth = 640;
inline constexpr uint32_t kFakeCameraHeight = 480;
inline constexpr uint32_t kFakeAudioRate = 48000;
inline constexpr size_t kFakeMicrophoneSamples = 960;
inline constexpr size_t kFakeSpeakerSamples = 1920;  // 960 frames of 2 channels

// The sum of the absolute sample values every fake speaker was given; never reset.
struct SpeakerLevel {
  std::mutex lock;
  double value = 0.0;
};

class FakeMediaDevices final : public MediaDevices {
 public:
  FakeMediaDevices() : speaker_level(std::make_shared<SpeakerLevel>()) {}
  Result<MediaStreamHandle> open_microphone(MicrophoneCallback callback) override;
  Result<MediaStreamHandle> open_speaker(SpeakerCallback callback) override;
  Result<MediaStreamHandle> open_camera(CameraCallback callback) override;

  std::shared_ptr<SpeakerLevel> speaker_level;
};

// Picture number n of the fake camera (bars 40 pixels wide, moving 8 pixels left per picture).
screen::Frame fake_camera_picture(uint32_t n);
// Block number m of the fake microphone: 960 samples of a 440 Hz tone at half scale.
void fake_microphone_block(uint64_t m, std::span<float> out);

}  // namespace vantoria_core::media
