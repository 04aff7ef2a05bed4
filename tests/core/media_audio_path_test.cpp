#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/media/audio_path.h"

namespace {

using namespace vantoria_core::media;

TEST(AudioPathTest, StereoAt48kGivesA326ByteBlockEverySecondCallback) {
  CaptureConverter converter = new_capture_converter(48000, 2);
  std::vector<float> callback(960 * 2, 0.25f);
  std::vector<uint32_t> seqs;
  for (int i = 0; i < 6; ++i) {
    const size_t before = converter.out16k.size();
    std::vector<CapturedBlock> blocks = capture_blocks(converter, callback);
    for (const CapturedBlock& block : blocks) {
      seqs.push_back(block.seq);
      EXPECT_EQ(block.block.size(), 326u);
    }
    if (blocks.empty()) {
      EXPECT_EQ(converter.out16k.size(), before + 320);
    }
  }
  EXPECT_EQ(seqs, (std::vector<uint32_t>{1, 2, 3}));
}

TEST(AudioPathTest, FirstSampleIsTheFirstMonoSample) {
  CaptureConverter converter = new_capture_converter(48000, 2);
  std::vector<float> stereo = {0.75f, 0.25f, 0.0f, -0.5f};
  capture_blocks(converter, stereo);
  ASSERT_EQ(converter.out16k.size(), 1u);
  EXPECT_FLOAT_EQ(converter.out16k[0], 0.5f);
}

TEST(AudioPathTest, FullScaleSaturatesSymmetricallyAndNanIsSilence) {
  struct Case {
    float in;
    int16_t out;
  };
  for (const Case& c : {Case{1.0f, 32767}, Case{-1.0f, -32767}, Case{1.5f, 32767}, Case{-3.0f, -32767},
                        Case{std::numeric_limits<float>::quiet_NaN(), 0}, Case{0.5f, 16383}}) {
    EXPECT_EQ(sample_to_pcm16(c.in), c.out) << c.in;
  }
  CaptureConverter converter = new_capture_converter(16000, 1);
  std::vector<float> ones(640, 1.0f);
  ASSERT_EQ(capture_blocks(converter, ones).size(), 1u);
  EXPECT_FLOAT_EQ(converter.level, 32767.0f / 32768.0f);
  std::vector<float> little(10, 0.0f);
  EXPECT_TRUE(capture_blocks(converter, little).empty());
  EXPECT_FLOAT_EQ(converter.level, 32767.0f / 32768.0f);  // no new block: the last peak stays
}

TEST(AudioPathTest, CodedBlocksDecodeBackToTheTone) {
  CaptureConverter converter = new_capture_converter(48000, 1);
  std::vector<float> tone(48000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2.0 * M_PI * 440.0 * i / 48000.0);
  std::vector<CapturedBlock> blocks = capture_blocks(converter, tone);
  ASSERT_EQ(blocks.size(), 25u);  // 16000 samples: 25 blocks of 640
  auto samples = adpcm_decode(blocks[10].block, kAdpcmDecodeLimit);
  ASSERT_TRUE(samples.ok());
  int crossings = 0;
  for (size_t i = 1; i < samples->size(); ++i) crossings += ((*samples)[i - 1] < 0) != ((*samples)[i] < 0);
  EXPECT_NEAR(crossings, 2 * 440 * 0.04, 2);  // 40 ms of 440 Hz
}

TEST(AudioPathTest, SpeakerAt48kSpreadsEachSampleOverThreeFrames) {
  auto mixer = std::make_shared<AudioMixer>(1);
  SpeakerFeed feed(mixer);
  std::vector<float> out(480 * 2, 9.0f);
  fill_speaker_from_mixer(feed, out, 48000, 2);  // empty mixer: silence, no failure
  for (float v : out) EXPECT_EQ(v, 0.0f);
  EXPECT_DOUBLE_EQ(feed.step, 1.0 / 3.0);
  EXPECT_EQ(feed.buffer.size(), 2u);  // 162 pulled, 160 played past

  SpeakerFeed ramp(mixer);
  {
    std::lock_guard<std::mutex> lock(mixer->lock);
    std::vector<int16_t> samples(1600, 0);
    samples[1] = 16384;
    mixer_push(mixer->sources[0], samples);
  }
  std::vector<float> mono(6, 0.0f);
  fill_speaker_from_mixer(ramp, mono, 48000, 1);
  const std::vector<float> expected = {0.0f, 0.5f / 3, 1.0f / 3, 0.5f, 0.5f * 2 / 3, 0.5f / 3};
  for (size_t i = 0; i < mono.size(); ++i) EXPECT_NEAR(mono[i], expected[i], 1e-6) << i;
}

}  // namespace
