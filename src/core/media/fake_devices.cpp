#include "core/media/fake_devices.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "core/log/log.h"

namespace vantoria_core::media {

namespace {

constexpr std::string_view kLogTarget = "vantoria_core::media::fake";
constexpr std::chrono::milliseconds kAudioPause{20};
constexpr std::chrono::milliseconds kCameraPause{33};

// Releasing it only raises the flag: the generator sees it at the top of its next cycle.
class FakeStream final : public MediaStream {
 public:
  explicit FakeStream(std::shared_ptr<std::atomic<bool>> stop) : stop_(std::move(stop)) {}
  ~FakeStream() override { stop_->store(true); }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
};

// How a generator waits between cycles.
enum class Pace {
  // The pause follows each cycle's work: the pictures come a little slower than the pause says.
  AfterWork,
  // Each cycle is due one period after the one before, however long the work took: sound comes
  // at the rate it claims, as a real device's does. Sound that came ever so slightly slow would
  // run the peer's mixer dry every few seconds and silence it while it fills again.
  Steady,
};

// Runs `cycle` until the stop flag is set; an exception ends this device only.
template <typename Cycle>
Result<MediaStreamHandle> start_generator(Cycle cycle, std::chrono::milliseconds pause, Pace pace) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread([stop, pause, pace, cycle = std::move(cycle)]() mutable {
      try {
        auto due = std::chrono::steady_clock::now();
        while (!stop->load()) {
          cycle();
          if (pace == Pace::Steady) {
            std::this_thread::sleep_until(due += pause);
          } else {
            std::this_thread::sleep_for(pause);
          }
        }
      } catch (const std::exception& e) {
        log::warn(kLogTarget, std::string("dispositivo simulado parou: ") + e.what());
      }
    }).detach();
  } catch (const std::system_error& e) {
    return CoreError::make_io(e.code());
  }
  return MediaStreamHandle(std::make_unique<FakeStream>(std::move(stop)));
}

}  // namespace

screen::Frame fake_camera_picture(uint32_t n) {
  const uint32_t shift = n * 8;  // wraps
  screen::Frame frame;
  frame.width = kFakeCameraWidth;
  frame.height = kFakeCameraHeight;
  frame.data.resize(screen::frame_byte_len(frame.width, frame.height));
  uint8_t* px = frame.data.data();
  for (uint32_t y = 0; y < kFakeCameraHeight; ++y) {
    const auto ramp = static_cast<uint8_t>((y * 255) / kFakeCameraHeight);
    for (uint32_t x = 0; x < kFakeCameraWidth; ++x, px += 4) {
      switch (((shift + x) / 40) % 3) {
        case 0: px[0] = ramp; px[1] = 60; px[2] = 200; break;
        case 1: px[0] = 40; px[1] = ramp; px[2] = 90; break;
        default: px[0] = 220; px[1] = 200; px[2] = ramp; break;
      }
      px[3] = 255;
    }
  }
  return frame;
}

void fake_microphone_block(uint64_t m, std::span<float> out) {
  for (size_t j = 0; j < out.size(); ++j) {
    // Single precision throughout, as the tone is defined.
    const float k = static_cast<float>(m * out.size() + j);
    out[j] = 0.5f * std::sin(k * 440.0f * 6.2831855f / 48000.0f);
  }
}

Result<MediaStreamHandle> FakeMediaDevices::open_microphone(MicrophoneCallback callback) {
  auto cycle = [callback = std::move(callback), m = uint64_t{0},
                block = std::vector<float>(kFakeMicrophoneSamples)]() mutable {
    fake_microphone_block(m++, block);
    callback(block, kFakeAudioRate, 1);
  };
  return start_generator(std::move(cycle), kAudioPause, Pace::Steady);
}

Result<MediaStreamHandle> FakeMediaDevices::open_speaker(SpeakerCallback callback) {
  auto cycle = [callback = std::move(callback), level = speaker_level]() mutable {
    std::vector<float> buffer(kFakeSpeakerSamples, 0.0f);
    callback(buffer, kFakeAudioRate, 2);
    double sum = 0.0;
    for (float v : buffer) sum += std::fabs(static_cast<double>(v));
    std::lock_guard<std::mutex> lock(level->lock);
    level->value += sum;
  };
  return start_generator(std::move(cycle), kAudioPause, Pace::Steady);
}

Result<MediaStreamHandle> FakeMediaDevices::open_camera(CameraCallback callback) {
  auto cycle = [callback = std::move(callback), n = uint32_t{0}]() mutable {
    callback(fake_camera_picture(n++));
  };
  return start_generator(std::move(cycle), kCameraPause, Pace::AfterWork);
}

}  // namespace vantoria_core::media
