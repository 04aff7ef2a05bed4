#include "core/media/audio.h"

#include <vector>

#include <gtest/gtest.h>

namespace vantoria_core::media {
namespace {

std::vector<float> pull(AudioMixer& mixer, size_t n) {
  std::vector<float> out(n, 123.0f);
  std::lock_guard<std::mutex> lock(mixer.lock);
  mix_sources(mixer, out);
  return out;
}

void push(AudioMixer& mixer, size_t source, std::vector<int16_t> samples) {
  std::lock_guard<std::mutex> lock(mixer.lock);
  mixer_push(mixer.sources[source], samples);
}

TEST(AudioMixer, HoldsBackTheFirst100Milliseconds) {
  AudioMixer mixer(1);
  push(mixer, 0, std::vector<int16_t>(1599, 16384));
  EXPECT_EQ(pull(mixer, 100), std::vector<float>(100, 0.0f));
  EXPECT_TRUE(mixer.sources[0].buffering);
  push(mixer, 0, {16384});
  EXPECT_EQ(pull(mixer, 100), std::vector<float>(100, 0.5f));
  EXPECT_FALSE(mixer.sources[0].buffering);
}

TEST(AudioMixer, ASourceThatRunsDryGivesSilenceForTheRestAndBuffersAgain) {
  AudioMixer mixer(1);
  push(mixer, 0, std::vector<int16_t>(1600, -8192));
  pull(mixer, 1590);
  const auto out = pull(mixer, 20);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 10), std::vector<float>(10, -0.25f));
  EXPECT_EQ(std::vector<float>(out.begin() + 10, out.end()), std::vector<float>(10, 0.0f));
  EXPECT_TRUE(mixer.sources[0].buffering);
  push(mixer, 0, std::vector<int16_t>(100, 8192));
  EXPECT_EQ(pull(mixer, 10), std::vector<float>(10, 0.0f));  // held back again
}

TEST(AudioMixer, AnOverrunKeepsTheNewest150Milliseconds) {
  AudioMixer mixer(1);
  std::vector<int16_t> old(6000, 1), fresh(640, 2);
  push(mixer, 0, old);
  EXPECT_EQ(mixer.sources[0].queue.size(), 6000u);
  push(mixer, 0, fresh);
  const auto& queue = mixer.sources[0].queue;
  ASSERT_EQ(queue.size(), 2400u);
  EXPECT_EQ(queue.front(), 1.0f / 32768);
  EXPECT_EQ(queue[2400 - 640 - 1], 1.0f / 32768);
  EXPECT_EQ(queue[2400 - 640], 2.0f / 32768);
  EXPECT_EQ(queue.back(), 2.0f / 32768);
}

TEST(AudioMixer, SumsSourcesAndClipsToFullScale) {
  AudioMixer mixer(2);
  push(mixer, 0, std::vector<int16_t>(1600, 26214));  // +0.8
  push(mixer, 1, std::vector<int16_t>(1600, 26214));
  for (float s : pull(mixer, 50)) EXPECT_EQ(s, 1.0f);
  clear_mixer(mixer);
  push(mixer, 0, std::vector<int16_t>(1600, -32768));
  push(mixer, 1, std::vector<int16_t>(1600, -32768));
  for (float s : pull(mixer, 50)) EXPECT_EQ(s, -1.0f);
}

TEST(AudioMixer, EmptyClearedAndZeroLengthPulls) {
  AudioMixer mixer(2);
  EXPECT_EQ(pull(mixer, 64), std::vector<float>(64, 0.0f));

  push(mixer, 0, std::vector<int16_t>(1600, 100));
  push(mixer, 1, std::vector<int16_t>(10, 100));
  pull(mixer, 0);  // only settles which sources may play
  EXPECT_FALSE(mixer.sources[0].buffering);
  EXPECT_TRUE(mixer.sources[1].buffering);
  EXPECT_EQ(mixer.sources[0].queue.size(), 1600u);

  clear_mixer(mixer);
  for (const MixerSource& source : mixer.sources) {
    EXPECT_TRUE(source.queue.empty());
    EXPECT_TRUE(source.buffering);
  }
}

}  // namespace
}  // namespace vantoria_core::media
