#include "platform/media/system_devices.h"

#include "platform/audio/audio_stream.h"
#include "platform/camera/v4l2_camera.h"
#include "platform/media/device_thread.h"

namespace vantoria_platform::media {

namespace core_media = vantoria_core::media;
using vantoria_core::Result;

Result<SystemMediaDevices::MediaStreamHandle> SystemMediaDevices::open_microphone(core_media::MicrophoneCallback callback) {
  return open_on_device_thread(kMicrophoneThread, [callback = std::move(callback)](DeviceAnswer& answer, const StopFlag& stop) {
    audio::microphone_stream_thread(answer, stop, callback);
  });
}

Result<SystemMediaDevices::MediaStreamHandle> SystemMediaDevices::open_speaker(core_media::SpeakerCallback callback) {
  return open_on_device_thread(kSpeakerThread, [callback = std::move(callback)](DeviceAnswer& answer, const StopFlag& stop) {
    audio::speaker_stream_thread(answer, stop, callback);
  });
}

Result<SystemMediaDevices::MediaStreamHandle> SystemMediaDevices::open_camera(core_media::CameraCallback callback) {
  return open_on_device_thread(kCameraThread, [callback = std::move(callback)](DeviceAnswer& answer, const StopFlag& stop) {
    camera::camera_thread(answer, stop, callback);
  });
}

}  // namespace vantoria_platform::media
