#pragma once
// Opening the player's speaker without holding up the window: the device can take seconds to
// answer, so it is opened on a thread of its own while the frames keep drawing; the window
// collects the stream (or the error) in a later frame.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/render/repaint.h"
#include "core/error/result.h"
#include "core/media/audio.h"
#include "core/media/devices.h"

namespace vantoria_app::player {

class SpeakerOpener {
 public:
  static constexpr std::chrono::seconds kCloseWait{1};

  SpeakerOpener() = default;
  // Waits at most kCloseWait for an open in progress: a device can take up to its own deadline
  // (10 s) to answer, and closing the window must not. An opening still running goes on alone and
  // its stream, if any, is closed again.
  ~SpeakerOpener();
  SpeakerOpener(const SpeakerOpener&) = delete;
  SpeakerOpener& operator=(const SpeakerOpener&) = delete;

  // Opens the speaker over `mixer` once; later calls do nothing. `repaint` is asked for a frame
  // when the answer is in.
  void start(std::shared_ptr<vantoria_core::media::MediaDevices> devices,
             std::shared_ptr<vantoria_core::media::AudioMixer> mixer, render::RepaintHandle repaint);
  bool started() const { return started_; }

  // The answer, handed out once.
  std::optional<vantoria_core::Result<vantoria_core::media::MediaStreamHandle>> take();

 private:
  struct Slot {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;  // the opening thread has stored its answer
    std::optional<vantoria_core::Result<vantoria_core::media::MediaStreamHandle>> answer;
  };
  std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
  std::thread thread_;
  bool started_ = false;
};

}  // namespace vantoria_app::player
