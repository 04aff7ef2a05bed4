#include "core/recording/export_plan.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vantoria_core::recording {
namespace {

using vantoria_test::TempDir;

TEST(ExportPlan, FrameSizeComesFromTheFirstScreen) {
  struct Case {
    uint32_t w, h, out_w, out_h;
  };
  for (const Case c : {Case{1920, 1080, 1920, 1080}, Case{2560, 1440, 1920, 1080},
                       Case{1366, 768, 1366, 768}, Case{1367, 769, 1366, 768},
                       Case{1, 1, 2, 2}, Case{2560, 1600, 1920, 1200}, Case{4000, 1, 1920, 2},
                       // Tall screens are fitted by their height.
                       Case{1080, 1920, 1080, 1920}, Case{1080, 2400, 864, 1920},
                       Case{1, 4294967295u, 2, 1920}, Case{4294967295u, 4294967295u, 1920, 1920}}) {
    EXPECT_EQ(export_frame_size(false, FrameSize{c.w, c.h}), (FrameSize{c.out_w, c.out_h}))
        << c.w << "x" << c.h;
  }
  EXPECT_EQ(export_frame_size(false, std::nullopt), (FrameSize{1280, 720}));
  EXPECT_EQ(export_frame_size(true, FrameSize{1920, 1080}), (FrameSize{640, 240}));
}

TEST(ExportPlan, TimeLine) {
  EXPECT_EQ(clamp_export_fps(0), 1u);
  EXPECT_EQ(clamp_export_fps(60), 30u);
  EXPECT_EQ(clamp_export_fps(7), 7u);

  EXPECT_EQ(last_frame_index(10'000, 5), 50u);  // 51 frames at 0, 200, ..., 10,000 ms
  EXPECT_EQ(frame_time_ms(50, 5), 10'000u);
  EXPECT_EQ(audio_target_sample(50, 5), 51u * 3200);
  for (const uint32_t fps : {1u, 5u, 30u}) EXPECT_EQ(last_frame_index(0, fps), 0u);
  EXPECT_EQ(audio_target_sample(0, 3), 5333u);
  EXPECT_EQ(audio_target_sample(1, 3), 10666u);
  EXPECT_EQ(audio_target_sample(2, 3), 16000u);
  EXPECT_EQ(frame_time_ms(1, 3), 333u);
  // No wrap for any duration.
  EXPECT_EQ(last_frame_index(UINT64_MAX, 30), UINT64_MAX / 1000 * 30 + 615 * 30 / 1000);
  EXPECT_EQ(frame_time_ms(UINT64_MAX / 1000, 1), UINT64_MAX / 1000 * 1000);
}

TEST(ExportPlan, PercentIsTruncated) {
  EXPECT_EQ(export_percent(0, 51), 0);
  EXPECT_EQ(export_percent(10, 51), 19);
  EXPECT_EQ(export_percent(50, 51), 98);
  EXPECT_EQ(export_percent(1, 3), 33);
}

TEST(ExportPlan, OutputAndPartNames) {
  TempDir dir("vantoria-export-names");
  EXPECT_EQ(export_output_path(dir / "x.tzrec"), dir / "x.avi");
  std::ofstream(dir / "x.avi") << "taken";
  EXPECT_EQ(export_output_path(dir / "x.tzrec"), dir / "x (2).avi");
  EXPECT_EQ(export_output_path("sessao.tzrec"), std::filesystem::path(".") / "sessao.avi");

  const std::filesystem::path out = dir / "x.avi";
  EXPECT_EQ(export_part_path(out, 1), out);
  EXPECT_EQ(export_part_path(out, 2), dir / "x (parte 2).avi");
  EXPECT_EQ(export_part_path(out, 3), dir / "x (parte 3).avi");
}

}  // namespace
}  // namespace vantoria_core::recording
