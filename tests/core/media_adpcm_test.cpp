#include "core/media/adpcm.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/wire_hex.h"

namespace vantoria_core::media {
namespace {

using vantoria_test::hex;

std::vector<int16_t> tone(size_t n, double hz = 440.0, double amplitude = 12000.0) {
  std::vector<int16_t> samples(n);
  for (size_t i = 0; i < n; ++i) {
    samples[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * i / 16000.0));
  }
  return samples;
}

TEST(Adpcm, CodesWorkedSamples) {
  struct Case {
    const char* name;
    std::vector<int16_t> samples;
    const char* block;
    std::vector<int16_t> decoded;
    AdpcmState end;
  };
  const Case cases[] = {
      // 1000 from rest: codes 7, 7, 7; the step grows 7 -> 16 -> 34 -> 73.
      {"rising", {1000, 1000, 1000}, "0300 0000 00 00 77 07", {11, 41, 104}, {104, 24}},
      // -5 from rest: code 0xB, delta 0 + 3 + 1.
      {"small negative", {-5}, "0100 0000 00 00 0b", {-4}, {-4, 0}},
      {"empty", {}, "0000 0000 00 00", {}, {0, 0}},
  };
  for (const Case& c : cases) {
    AdpcmState state;
    const Bytes block = ima_adpcm_encode(state, c.samples);
    EXPECT_EQ(block, hex(c.block)) << c.name;
    EXPECT_EQ(state.predictor, c.end.predictor) << c.name;
    EXPECT_EQ(state.step_index, c.end.step_index) << c.name;
    auto decoded = adpcm_decode(block, kAdpcmDecodeLimit);
    ASSERT_TRUE(decoded.ok()) << c.name;
    EXPECT_EQ(*decoded, c.decoded) << c.name;
  }
}

TEST(Adpcm, ConsecutiveBlocksCarryTheStateAndDecodeAlone) {
  const auto samples = tone(1280);
  AdpcmState state;
  const Bytes first = ima_adpcm_encode(state, std::span(samples).first(640));
  const AdpcmState after_first = state;
  const Bytes second = ima_adpcm_encode(state, std::span(samples).subspan(640));
  ASSERT_EQ(first.size(), 326u);
  ASSERT_EQ(second.size(), 326u);

  const auto predictor = static_cast<int16_t>(second[2] | second[3] << 8);
  EXPECT_EQ(predictor, after_first.predictor);
  EXPECT_EQ(second[4], after_first.step_index);

  // The decoder reaches the encoder's predictor sample for sample, and follows the tone.
  auto decoded = adpcm_decode(second, kAdpcmDecodeLimit);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->back(), state.predictor);
  double error = 0;
  for (size_t i = 0; i < 640; ++i) error += std::abs((*decoded)[i] - samples[640 + i]);
  EXPECT_LT(error / 640, 300.0);
}

TEST(Adpcm, OddCountLeavesTheHighNibbleZeroAndTheDecoderIgnoresIt) {
  AdpcmState state;
  const std::vector<int16_t> samples = {300, -200, 900};
  Bytes block = ima_adpcm_encode(state, samples);
  ASSERT_EQ(block.size(), 8u);
  EXPECT_EQ(block.back() >> 4, 0);
  const auto plain = adpcm_decode(block, kAdpcmDecodeLimit);
  block.back() |= 0xF0;
  block[5] = 0xAB;  // the reserved byte is ignored too
  const auto noisy = adpcm_decode(block, kAdpcmDecodeLimit);
  ASSERT_TRUE(plain.ok() && noisy.ok());
  EXPECT_EQ(*plain, *noisy);
}

TEST(Adpcm, RefusesMalformedBlocks) {
  AdpcmState state;
  const Bytes four = ima_adpcm_encode(state, std::vector<int16_t>{1, 2, 3, 4});
  auto with = [&](auto change) {
    Bytes b = four;
    change(b);
    return b;
  };
  struct Case {
    const char* name;
    Bytes block;
    size_t limit;
    bool ok;
  };
  const Case cases[] = {
      {"well formed", four, 4000, true},
      {"shorter than the header", Bytes{0, 0, 0, 0, 0}, 4000, false},
      {"empty", Bytes{}, 4000, false},
      {"step index 88", with([](Bytes& b) { b[4] = 88; }), 4000, true},
      {"step index 89", with([](Bytes& b) { b[4] = 89; }), 4000, false},
      {"step index 255", with([](Bytes& b) { b[4] = 255; }), 4000, false},
      {"one byte long", with([](Bytes& b) { b.push_back(0); }), 4000, false},
      {"one byte short", with([](Bytes& b) { b.pop_back(); }), 4000, false},
      {"count above the limit", four, 3, false},
      {"count at the limit", four, 4, true},
  };
  for (const Case& c : cases) {
    const auto decoded = adpcm_decode(c.block, c.limit);
    EXPECT_EQ(decoded.ok(), c.ok) << c.name;
    if (!decoded.ok()) {
      EXPECT_TRUE(decoded.error().is(CoreError::Kind::Malformed)) << c.name;
    }
  }
}

TEST(Adpcm, AcceptsTheLargestReceivedBlockAndNoMore) {
  AdpcmState state;
  const Bytes largest = ima_adpcm_encode(state, tone(4000));
  ASSERT_EQ(largest.size(), kAdpcmMaxBlockBytes);
  auto decoded = adpcm_decode(largest, kAdpcmDecodeLimit);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->size(), 4000u);
  EXPECT_FALSE(adpcm_decode(ima_adpcm_encode(state, tone(4001)), kAdpcmDecodeLimit).ok());
}

TEST(Adpcm, SaturatesAtFullScaleAndCodesAtMost65535Samples) {
  AdpcmState state;
  const std::vector<int16_t> loud(2000, 32767);
  const Bytes block = ima_adpcm_encode(state, loud);
  EXPECT_EQ(state.predictor, 32767);
  EXPECT_GE(state.step_index, 0);
  EXPECT_LE(state.step_index, 88);
  auto decoded = adpcm_decode(block, 65535);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->back(), 32767);
  const Bytes tail = ima_adpcm_encode(state, std::vector<int16_t>(10, 32767));
  EXPECT_EQ(Bytes(tail.begin() + 6, tail.end()), Bytes(5, 0));  // nothing left to add

  const Bytes longest = ima_adpcm_encode(state, std::vector<int16_t>(70000, 0));
  EXPECT_EQ(longest[0] | longest[1] << 8, 65535);
  EXPECT_EQ(longest.size(), 6u + 32768u);
}

}  // namespace
}  // namespace vantoria_core::media
