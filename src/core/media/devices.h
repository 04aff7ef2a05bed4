#pragma once
// The one seam between the call engine and the machine's microphone, speaker and camera.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/error/result.h"
#include "core/screen/frame.h"

namespace vantoria_core::media {

// An open device: it stays open exactly as long as the handle lives.
class MediaStream {
 public:
  virtual ~MediaStream() = default;
};
using MediaStreamHandle = std::unique_ptr<MediaStream>;

// A stream whose release does nothing: stands for a device that failed to open.
class InertStream final : public MediaStream {};

// Interleaved samples, the device's rate (Hz) and channel count. Lent for the call only.
using MicrophoneCallback = std::function<void(std::span<const float> samples, uint32_t rate, uint16_t channels)>;
// Fills every sample of the buffer.
using SpeakerCallback = std::function<void(std::span<float> samples, uint32_t rate, uint16_t channels)>;
// One picture; the callback owns it.
using CameraCallback = std::function<void(screen::Frame frame)>;

// Shared by reference between threads. The callbacks always run on a thread other than the
// caller's, one call at a time. A failed open has released the callback before it returns
// (except after a device thread that never answered: that thread releases it when it ends).
class MediaDevices {
 public:
  virtual ~MediaDevices() = default;
  virtual Result<MediaStreamHandle> open_microphone(MicrophoneCallback callback) = 0;
  virtual Result<MediaStreamHandle> open_speaker(SpeakerCallback callback) = 0;
  virtual Result<MediaStreamHandle> open_camera(CameraCallback callback) = 0;
};

// For the modes without call devices: every open fails at once.
class NoMediaDevices final : public MediaDevices {
 public:
  Result<MediaStreamHandle> open_microphone(MicrophoneCallback callback) override;
  Result<MediaStreamHandle> open_speaker(SpeakerCallback callback) override;
  Result<MediaStreamHandle> open_camera(CameraCallback callback) override;
};

// A device's failure as the user reads it: device errors are capture errors, whose general
// display names the screen ("captura de tela: ..."), so a device's own words are shown bare.
std::string device_error_text(const CoreError& error);

}  // namespace vantoria_core::media
