// Runs against a private PulseAudio server (scripts/with-pulseaudio): the default output is a
// null sink whose monitor is the default input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "app/call/call_messages.h"
#include "app/call_testing.h"
#include "core/log/log.h"
#include "core/media/adpcm.h"
#include "platform/media/system_devices.h"
#include "support/temp_dir.h"

namespace {

using namespace call_test;
using Clock = std::chrono::steady_clock;

class PulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through scripts/with-pulseaudio";
    setenv("VANTORIA_LOG", "info", 1);
    ASSERT_TRUE(vantoria_core::log::init(log_dir_.path() / "test.log"));
  }
  void TearDown() override { vantoria_core::log::init(std::nullopt); }

  std::string log_text() const {
    std::ifstream in(log_dir_.path() / "test.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  vantoria_test::TempDir log_dir_{"pulse-log"};
};

// The tone's frequency from the most common distance between upward zero crossings (with a
// little hysteresis): a gap or a glitch of a loaded machine does not move it.
struct ToneEstimate {
  double frequency = 0.0;
  size_t periods = 0;  // how many periods agree with it
};

ToneEstimate tone_frequency(std::span<const float> samples, uint32_t rate) {
  std::vector<size_t> periods;
  std::optional<size_t> last_up;
  bool below = false;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] < -0.05f) below = true;
    if (below && samples[i] > 0.05f) {
      if (last_up && i - *last_up < rate / 100) periods.push_back(i - *last_up);
      last_up = i;
      below = false;
    }
  }
  if (periods.empty()) return {};
  std::map<size_t, size_t> counts;
  for (size_t p : periods) ++counts[p];
  size_t best = 0;
  size_t best_count = 0;
  for (const auto& [p, n] : counts) {
    const size_t near = n + (counts.count(p - 1) ? counts[p - 1] : 0) + (counts.count(p + 1) ? counts[p + 1] : 0);
    if (near > best_count) {
      best = p;
      best_count = near;
    }
  }
  // The weighted mean of the winning period and its neighbours.
  double sum = 0;
  size_t n = 0;
  for (size_t p = best - 1; p <= best + 1; ++p) {
    if (!counts.count(p)) continue;
    sum += static_cast<double>(p * counts[p]);
    n += counts[p];
  }
  return {static_cast<double>(rate) / (sum / static_cast<double>(n)), n};
}

// The share of samples that carry sound.
double sounding_share(std::span<const float> samples) {
  size_t loud = 0;
  for (float v : samples) loud += std::fabs(v) > 0.05f;
  return static_cast<double>(loud) / static_cast<double>(samples.size());
}

// What the microphone hears, as mono samples at its own rate.
struct Heard {
  std::mutex lock;
  std::vector<float> samples;
  uint32_t rate = 0;
};

TEST_F(PulseTest, PeerToneReachesTheSinkAtItsFrequency) {
  auto devices = std::make_shared<vantoria_platform::media::SystemMediaDevices>();
  auto heard = std::make_shared<Heard>();
  auto microphone = devices->open_microphone([heard](std::span<const float> samples, uint32_t rate, uint16_t channels) {
    std::lock_guard<std::mutex> lock(heard->lock);
    heard->rate = rate;
    for (size_t i = 0; i + channels <= samples.size(); i += channels) heard->samples.push_back(samples[i]);
  });
  ASSERT_TRUE(microphone.ok()) << vantoria_core::core_error_display(microphone.error());
  const std::string log = log_text();
  EXPECT_NE(log.find("microfone aberto"), std::string::npos) << log;
  EXPECT_NE(log.find("rate="), std::string::npos);
  EXPECT_NE(log.find("channels="), std::string::npos);

  // Capture through the pulse plugin takes a moment to deliver its first samples.
  const auto listening_deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(heard->lock);
      if (!heard->samples.empty()) break;
    }
    ASSERT_LT(Clock::now(), listening_deadline) << "the microphone delivered nothing";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // The peer's 440 Hz tone arrives as 40 ms blocks, in real time, for two seconds after the
  // sink first hears it (the speaker opens with the first block, which can take seconds on a
  // loaded machine); at most 30 s.
  AttachedCall attached(devices, false);
  vantoria_core::media::AdpcmState adpcm;
  const auto start = Clock::now();
  std::optional<uint32_t> heard_at;
  const auto sink_hears_tone = [&] {
    std::lock_guard<std::mutex> lock(heard->lock);
    const size_t recent = std::min<size_t>(heard->samples.size(), heard->rate / 10);
    return sounding_share(std::span<const float>(heard->samples).last(recent)) > 0.5;
  };
  for (uint32_t block = 0; block < 750 && (!heard_at || block < *heard_at + 50); ++block) {
    if (!heard_at && block % 5 == 0 && sink_hears_tone()) heard_at = block;
    std::vector<int16_t> pcm(640);
    for (size_t i = 0; i < pcm.size(); ++i) {
      pcm[i] = static_cast<int16_t>(16000 * std::sin(2.0 * M_PI * 440.0 * (block * 640.0 + i) / 16000.0));
    }
    wire::AudioChunk chunk{block + 1, wire::AudioCodec::ImaAdpcm16k, vantoria_core::media::ima_adpcm_encode(adpcm, pcm)};
    call::handle_call_message(*attached.state, wire::Message{std::move(chunk)});
    std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * (block + 1)));
  }
  EXPECT_NE(log_text().find("alto-falante aberto"), std::string::npos);
  EXPECT_EQ(call::call_snapshot(*attached.state).device_error, std::nullopt);
  call::media_off_on_session_end(*attached.state);
  microphone.value().reset();

  std::lock_guard<std::mutex> lock(heard->lock);
  ASSERT_GT(heard->rate, 0u);
  // A loaded machine may glitch now and then: the half second that agrees best with itself.
  const size_t window = heard->rate / 2;
  ASSERT_GT(heard->samples.size(), window);
  const std::span<const float> all(heard->samples);
  ToneEstimate best;
  size_t best_at = 0;
  for (size_t at = 0; at + window <= all.size(); at += window / 4) {
    const ToneEstimate estimate = tone_frequency(all.subspan(at, window), heard->rate);
    if (estimate.periods > best.periods) {
      best = estimate;
      best_at = at;
    }
  }
  EXPECT_GT(sounding_share(all.subspan(best_at, window)), 0.1) << "the sink heard almost nothing";
  EXPECT_NEAR(best.frequency, 440.0, 5.0);
}

// The speaker's callback runs late now and then, as on a busy machine (80 ms, more than ALSA's
// default buffer holds): the device buffer carries the sound through, with no silence between
// the first and the last of the tone.
TEST_F(PulseTest, ASpeakerLateNowAndThenPlaysOnWithoutGaps) {
  // The buffer the speaker itself asks for is under test: no latency hint from the environment
  // (scripts/with-pulseaudio gives one; a user's sound server gets none).
  const char* hint = std::getenv("PULSE_LATENCY_MSEC");
  const std::string saved_hint = hint ? hint : "";
  unsetenv("PULSE_LATENCY_MSEC");
  struct RestoreHint {
    const std::string& value;
    ~RestoreHint() {
      if (!value.empty()) setenv("PULSE_LATENCY_MSEC", value.c_str(), 1);
    }
  } restore{saved_hint};
  auto devices = std::make_shared<vantoria_platform::media::SystemMediaDevices>();
  auto heard = std::make_shared<Heard>();
  auto microphone = devices->open_microphone([heard](std::span<const float> samples, uint32_t rate, uint16_t channels) {
    std::lock_guard<std::mutex> lock(heard->lock);
    heard->rate = rate;
    for (size_t i = 0; i + channels <= samples.size(); i += channels) heard->samples.push_back(samples[i]);
  });
  ASSERT_TRUE(microphone.ok()) << vantoria_core::core_error_display(microphone.error());

  constexpr uint64_t kSeconds = 4;
  auto frames = std::make_shared<std::atomic<uint64_t>>(0);
  auto speaker_rate = std::make_shared<std::atomic<uint32_t>>(0);
  auto speaker = devices->open_speaker([frames, speaker_rate](std::span<float> out, uint32_t rate, uint16_t channels) {
    speaker_rate->store(rate);
    const uint64_t first = frames->load();
    const uint64_t count = out.size() / channels;
    // Half a second in each second, then a stall; silence after the tone's end.
    if (first / (rate / 2) != (first + count) / (rate / 2)) std::this_thread::sleep_for(std::chrono::milliseconds(80));
    for (uint64_t f = 0; f < count; ++f) {
      const uint64_t n = first + f;
      const float v = n < kSeconds * rate ? 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * n / rate)) : 0.0f;
      for (uint16_t c = 0; c < channels; ++c) out[f * channels + c] = v;
    }
    frames->store(first + count);
  });
  ASSERT_TRUE(speaker.ok()) << vantoria_core::core_error_display(speaker.error());
  // Bounded by a hang, not by speed: the tone takes 4 s of device time.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while ((speaker_rate->load() == 0 || frames->load() < (kSeconds + 1) * speaker_rate->load()) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  speaker.value().reset();
  microphone.value().reset();

  std::lock_guard<std::mutex> lock(heard->lock);
  ASSERT_GT(heard->rate, 0u);
  const size_t window = heard->rate / 20;  // 50 ms
  std::vector<bool> silent;
  for (size_t at = 0; at + window <= heard->samples.size(); at += window) {
    silent.push_back(sounding_share(std::span<const float>(heard->samples).subspan(at, window)) < 0.1);
  }
  const auto first = std::find(silent.begin(), silent.end(), false);
  const auto last = std::find(silent.rbegin(), silent.rend(), false).base();
  ASSERT_LT(first, last) << "the sink heard nothing";
  size_t run = 0;
  size_t longest = 0;
  for (auto it = first; it != last; ++it) longest = std::max(longest, run = *it ? run + 1 : 0);
  EXPECT_GT((last - first) * 50, 3000) << "ms of tone heard";
  EXPECT_LE(longest * 50, 100) << "ms of silence inside the tone";
}

}  // namespace
