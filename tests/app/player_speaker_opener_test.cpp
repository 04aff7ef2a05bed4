// The player's speaker opener: closing the window does not wait for a speaker that is slow to
// open; the late stream is closed again on its own.
#include <gtest/gtest.h>

#include <condition_variable>

#include "app/call_testing.h"
#include "app/player/speaker_opener.h"

namespace vantoria_app::player {
namespace {

namespace media = vantoria_core::media;
using vantoria_core::Result;

// A speaker that answers only when the test lets it (or after a long bound), with a stream that
// notes its closing.
struct SlowSpeaker final : media::MediaDevices {
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
  bool gave_up = false;  // the bound passed before the test released the opening
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);

  struct NotingStream final : media::MediaStream {
    std::shared_ptr<std::atomic<bool>> closed;
    explicit NotingStream(std::shared_ptr<std::atomic<bool>> c) : closed(std::move(c)) {}
    ~NotingStream() override { closed->store(true); }
  };

  void release() {
    std::lock_guard<std::mutex> guard(lock);
    released = true;
    changed.notify_all();
  }
  Result<media::MediaStreamHandle> open_speaker(media::SpeakerCallback) override {
    std::unique_lock<std::mutex> guard(lock);
    gave_up = !changed.wait_for(guard, std::chrono::seconds(30), [&] { return released; });
    return media::MediaStreamHandle(std::make_unique<NotingStream>(closed));
  }
  Result<media::MediaStreamHandle> open_microphone(media::MicrophoneCallback) override { return failed(); }
  Result<media::MediaStreamHandle> open_camera(media::CameraCallback) override { return failed(); }
  static Result<media::MediaStreamHandle> failed() { return vantoria_core::CoreError::capture("sem dispositivo"); }
};

TEST(SpeakerOpener, ClosingDoesNotWaitForASlowSpeakerAndItsLateStreamIsClosed) {
  auto devices = std::make_shared<SlowSpeaker>();
  {
    SpeakerOpener opener;
    opener.start(devices, std::make_shared<media::AudioMixer>(2), {});
  }  // closed while the speaker is still opening
  {
    std::lock_guard<std::mutex> guard(devices->lock);
    EXPECT_FALSE(devices->gave_up) << "closing waited for the opening to end";
  }
  devices->release();
  EXPECT_TRUE(call_test::eventually([&] { return devices->closed->load(); }, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace vantoria_app::player
