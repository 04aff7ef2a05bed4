#pragma once
// The machine's own devices: PortAudio's default speaker and microphone, the first V4L2 camera,
// each on a named thread of its own.

#include "core/media/devices.h"

namespace vantoria_platform::media {

class SystemMediaDevices final : public vantoria_core::media::MediaDevices {
 public:
  using MediaStreamHandle = vantoria_core::media::MediaStreamHandle;
  vantoria_core::Result<MediaStreamHandle> open_microphone(vantoria_core::media::MicrophoneCallback callback) override;
  vantoria_core::Result<MediaStreamHandle> open_speaker(vantoria_core::media::SpeakerCallback callback) override;
  vantoria_core::Result<MediaStreamHandle> open_camera(vantoria_core::media::CameraCallback callback) override;
};

}  // namespace vantoria_platform::media
