#pragma once
// Opening a device on a thread of its own that owns it for its whole life, and the stream handle
// that closes it again.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/error/result.h"
#include "core/media/devices.h"
#include "core/sync/oneshot.h"

namespace vantoria_platform::media {

using vantoria_core::Result;
using vantoria_core::media::MediaStreamHandle;

// The one answer a device body gives its opener: the device runs, or why it could not.
using DeviceAnswer = vantoria_core::sync::OneshotSender<vantoria_core::Status>;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

struct DeviceThreadSpec {
  const char* thread_name;
  std::chrono::milliseconds deadline;
  const char* no_answer_text;
};

inline constexpr DeviceThreadSpec kSpeakerThread{"alto-falante", std::chrono::seconds(10),
                                                 "o dispositivo de áudio não respondeu"};
inline constexpr DeviceThreadSpec kMicrophoneThread{"microfone", std::chrono::seconds(10),
                                                    "o dispositivo de áudio não respondeu"};
inline constexpr DeviceThreadSpec kCameraThread{"camera", std::chrono::seconds(15), "a câmera não respondeu"};

// A body opens its device, answers exactly once, and after a success keeps it running until the
// stop flag is set. An exception that escapes it is logged and ends this device only (an opener
// still waiting gets the no-answer error at once).
using DeviceBody = std::function<void(DeviceAnswer& answer, const StopFlag& stop)>;

// Starts the body on a named thread and waits for its answer until the given deadline.
Result<MediaStreamHandle> open_on_device_thread(const DeviceThreadSpec& spec, DeviceBody body);

}  // namespace vantoria_platform::media
