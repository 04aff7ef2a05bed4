#include "core/media/devices.h"

namespace vantoria_core::media {

std::string device_error_text(const CoreError& error) {
  return error.is(CoreError::Kind::Capture) ? error.text : core_error_display(error);
}

Result<MediaStreamHandle> NoMediaDevices::open_microphone(MicrophoneCallback callback) {
  callback = nullptr;
  return CoreError::capture("sem microfone neste modo");
}

Result<MediaStreamHandle> NoMediaDevices::open_speaker(SpeakerCallback callback) {
  callback = nullptr;
  return CoreError::capture("sem alto-falante neste modo");
}

Result<MediaStreamHandle> NoMediaDevices::open_camera(CameraCallback callback) {
  callback = nullptr;
  return CoreError::capture("sem câmera neste modo");
}

}  // namespace vantoria_core::media
