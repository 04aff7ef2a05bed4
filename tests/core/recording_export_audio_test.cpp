#include "core/recording/export_audio.h"

#include <gtest/gtest.h>

namespace vantoria_core::recording {
namespace {

constexpr uint8_t kTechnician = 0;
constexpr uint8_t kClient = 1;

TEST(ExportAudio, BlocksOfOneSideNeverOverlap) {
  ExportAudio audio;
  const std::vector<int16_t> block(640, 100);
  place_export_audio(audio, kTechnician, 1000, block);
  place_export_audio(audio, kTechnician, 1010, block);  // 10 ms later: 160 samples, but 640 taken
  EXPECT_EQ(audio.next_start[kTechnician], 16000u + 1280);
  const auto out = drain_export_audio(audio, 16000 + 1280 + 1);
  ASSERT_EQ(out.size(), 16000u + 1281);
  EXPECT_EQ(out[15999], 0);
  EXPECT_EQ(out[16000], 100);
  EXPECT_EQ(out[16000 + 640], 100);  // the second block starts where the first ended
  EXPECT_EQ(out[16000 + 1279], 100);
  EXPECT_EQ(out[16000 + 1280], 0);
}

TEST(ExportAudio, SidesAtTheSameTimeAreSummedAndClampedWhenHandedOut) {
  ExportAudio audio;
  place_export_audio(audio, kTechnician, 0, std::vector<int16_t>{30000, -30000, 5});
  place_export_audio(audio, kClient, 0, std::vector<int16_t>{10000, -10000, 6});
  EXPECT_EQ(drain_export_audio(audio, 3), (std::vector<int16_t>{32767, -32768, 11}));
}

TEST(ExportAudio, ALateBlockIsPlacedAtTheDrainPoint) {
  ExportAudio audio;
  EXPECT_EQ(drain_export_audio(audio, 3200), std::vector<int16_t>(3200, 0));  // empty: silence
  place_export_audio(audio, kClient, 50, std::vector<int16_t>{9, 8});  // 800 < drained
  EXPECT_EQ(audio.next_start[kClient], 3202u);
  EXPECT_EQ(drain_export_audio(audio, 3203), (std::vector<int16_t>{9, 8, 0}));
  EXPECT_TRUE(drain_export_audio(audio, 3203).empty());
  EXPECT_TRUE(drain_export_audio(audio, 100).empty());
}

TEST(ExportAudio, ABlockEndingPastTheWindowIsDropped) {
  struct Case {
    uint64_t timestamp_ms;
    size_t samples;
    bool kept;
  };
  // 600,000 ms is sample 9,600,000: the last block that fits ends exactly there.
  for (const Case c : {Case{599'960, 640, true}, Case{599'961, 640, false},
                       Case{UINT64_MAX / 8, 1, false}, Case{UINT64_MAX, 1, false}}) {
    ExportAudio audio;
    place_export_audio(audio, kTechnician, c.timestamp_ms, std::vector<int16_t>(c.samples, 1));
    EXPECT_EQ(audio.window.size(), c.kept ? kExportAudioWindow : 0u) << c.timestamp_ms;
    EXPECT_EQ(audio.next_start[kTechnician] != 0, c.kept) << c.timestamp_ms;
  }
}

}  // namespace
}  // namespace vantoria_core::recording
