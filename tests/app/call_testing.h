#pragma once
// Call states for tests: attached sessions, devices that can be held back, and the notes a log
// holds.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/call/call_state.h"
#include "core/media/devices.h"
#include "support/time_bound.h"

namespace call_test {

namespace call = vantoria_app::call;
namespace media = vantoria_core::media;
namespace wire = vantoria_core::wire;
using vantoria_core::Result;

// Polls until `condition` holds; false after `limit`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + vantoria_test::hang_bound(limit);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline std::vector<std::string> texts_of(call::CallState& state, uint8_t sender) {
  call::CallLock fields(state);
  std::vector<std::string> out;
  for (const call::ConversationEntry& entry : fields->conversation.entries) {
    if (entry.sender == sender) out.push_back(entry.text);
  }
  return out;
}

inline std::vector<std::string> notes_of(call::CallState& state) { return texts_of(state, call::kSenderNote); }

// Every message waiting in a queue, without waiting for more.
inline std::vector<wire::Message> drain(call::MessageReceiver& queue) {
  std::vector<wire::Message> out;
  while (auto item = queue.try_recv()) out.push_back(std::move(*item));
  return out;
}

// A call state attached to a session whose peer speaks everything.
struct AttachedCall {
  call::CallHandle state;
  call::AttachedQueues queues;

  AttachedCall(std::shared_ptr<media::MediaDevices> devices, bool is_client, uint64_t features = 7)
      : state(call::new_call_state(std::move(devices), is_client)), queues(call::attach_session(*state)) {
    call::set_peer_features(*state, features);
  }
};

// Opens succeed with a stream that counts its releases; an open can be held until released by
// the test, to stand for a device that takes long to start.
class CountingDevices final : public media::MediaDevices {
 public:
  struct Counters {
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};
  };

  std::shared_ptr<Counters> counters = std::make_shared<Counters>();
  std::shared_ptr<media::MicrophoneCallback> last_microphone = std::make_shared<media::MicrophoneCallback>();
  std::shared_ptr<media::CameraCallback> last_camera = std::make_shared<media::CameraCallback>();

  void hold_opens() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void release_opens() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    cv_.notify_all();
  }
  // True once an open is waiting in hold_opens (bounded wait).
  bool wait_for_waiting_open() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ > 0; });
  }

  Result<media::MediaStreamHandle> open_microphone(media::MicrophoneCallback callback) override {
    *last_microphone = std::move(callback);
    return open();
  }
  Result<media::MediaStreamHandle> open_speaker(media::SpeakerCallback) override { return open(); }
  Result<media::MediaStreamHandle> open_camera(media::CameraCallback callback) override {
    *last_camera = std::move(callback);
    return open();
  }

 private:
  class Stream final : public media::MediaStream {
   public:
    explicit Stream(std::shared_ptr<Counters> c) : counters_(std::move(c)) {}
    ~Stream() override { counters_->closed.fetch_add(1); }

   private:
    std::shared_ptr<Counters> counters_;
  };

  Result<media::MediaStreamHandle> open() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++waiting_;
      cv_.notify_all();
      cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !held_; });
      --waiting_;
    }
    counters->opened.fetch_add(1);
    return media::MediaStreamHandle(std::make_unique<Stream>(counters));
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  int waiting_ = 0;
};

}  // namespace call_test
