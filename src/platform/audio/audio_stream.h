#pragma once
// The system's default speaker and microphone through PortAudio, as device-thread bodies.

#include "core/media/devices.h"
#include "platform/media/device_thread.h"

namespace vantoria_platform::audio {

using vantoria_core::media::MicrophoneCallback;
using vantoria_core::media::SpeakerCallback;
using vantoria_platform::media::DeviceAnswer;
using vantoria_platform::media::StopFlag;

// Bodies for open_on_device_thread: open the default device in its default rate (at most two
// channels), answer, run until the stop flag, close.
void speaker_stream_thread(DeviceAnswer& answer, const StopFlag& stop, SpeakerCallback callback);
void microphone_stream_thread(DeviceAnswer& answer, const StopFlag& stop, MicrophoneCallback callback);

}  // namespace vantoria_platform::audio
