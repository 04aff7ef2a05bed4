// What the call's own threads change wakes a window that sleeps between repaint requests: the
// microphone's meter (when the level shown changes, the fall to rest after the sound stops
// included, no more often than the meter can usefully move) and a speaker that failed to open.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "app/call/call_messages.h"
#include "app/call_testing.h"
#include "core/media/adpcm.h"
#include "core/media/fake_devices.h"
#include "support/time_bound.h"

namespace {

using namespace call_test;
using Clock = std::chrono::steady_clock;

TEST(MicrophoneMeter, AsksForAFrameWhenItsLevelChangesAndWhenTheSoundStops) {
  auto devices = std::make_shared<CountingDevices>();
  AttachedCall attached(devices, true);
  std::mutex lock;
  std::vector<float> asked;  // the level a window drawing for each request would show
  call::set_repaint_callback(*attached.state, std::make_shared<call::RepaintCallback>([&] {
                               std::lock_guard guard(lock);
                               asked.push_back(call::load_level(*attached.state->mic_level));
                             }));
  ASSERT_EQ(call::set_microphone(*attached.state, true), std::nullopt);
  const media::MicrophoneCallback microphone = *devices->last_microphone;
  ASSERT_TRUE(microphone);

  // 20 ms blocks at 48 kHz, as a sound server delivers them: a tone at 0.3, then silence.
  std::vector<float> tone(960);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(float(i) * 2 * 3.14159265f * 440 / 48000);
  const std::vector<float> silence(960, 0.0f);
  const auto start = Clock::now();
  for (int block = 0; block < 40; ++block) {
    microphone(block < 20 ? tone : silence, 48000, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto elapsed = Clock::now() - start;

  std::lock_guard guard(lock);
  ASSERT_FALSE(asked.empty()) << "the meter never asked for a frame";
  bool tone_shown = false;
  for (float level : asked) tone_shown = tone_shown || std::abs(level - 0.3f) < 0.02f;
  EXPECT_TRUE(tone_shown);
  EXPECT_EQ(asked.back(), 0.0f) << "the meter was left showing the sound after it stopped";
  // One request per 66 ms at most, whatever the blocks' rate.
  EXPECT_LE(asked.size(), size_t(elapsed / std::chrono::milliseconds(66)) + 1);
}

TEST(SpeakerOpening, AFailureAsksForAFrameToShowItsError) {
  AttachedCall attached(std::make_shared<media::NoMediaDevices>(), false);
  std::mutex lock;
  std::vector<std::optional<std::string>> asked;  // the error a window drawing for each request would show
  call::set_repaint_callback(*attached.state, std::make_shared<call::RepaintCallback>([&] {
                               std::lock_guard guard(lock);
                               asked.push_back(call::call_snapshot(*attached.state).device_error);
                             }));
  media::AdpcmState adpcm;
  const std::vector<int16_t> silence(640, 0);
  call::handle_call_message(*attached.state, wire::Message{wire::AudioChunk{1, wire::AudioCodec::ImaAdpcm16k,
                                                                            media::ima_adpcm_encode(adpcm, silence)}});
  const auto give_up = Clock::now() + vantoria_test::hang_bound(std::chrono::seconds(10));
  auto shown = [&] {
    std::lock_guard guard(lock);
    return !asked.empty() && asked.back() == "alto-falante: sem alto-falante neste modo";
  };
  while (!shown() && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(shown()) << "the speaker's error waits for something else to wake the window";
}

}  // namespace
