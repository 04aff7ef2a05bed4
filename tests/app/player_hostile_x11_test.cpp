// The player window against recordings made to hurt it, drawn for real (Xvfb, OpenGL) with its
// own repaint requests: screen sizes up to 16384 x 16384 alternating at one instant, and 50,000
// conversation lines. The window keeps drawing, seeks, and closes when asked. Every time limit
// here bounds a hang; none is a speed check.
#include <gtest/gtest.h>

#include "app/player_window_testing.h"
#include "app/render_testing.h"
#include "support/recording_fixture.h"
#include "support/temp_dir.h"
#include "support/time_bound.h"

namespace vantoria_app::player {
namespace {

using namespace window_test;
namespace recording = vantoria_core::recording;
namespace wire = vantoria_core::wire;

const recording::RecHeader kHeader{1'700'000'000'000, wire::RecordingMode::Full, "hostil",
                                   recording::kRecordingVersion};

// Eight screen sizes of a gigabyte each, alternating at one instant: each step of playing, and
// each seek, makes one picture, of the last size. That picture goes to the screen over many
// frames that the player asks for by itself, with no input; a close request while it goes in
// ends the window at once.
TEST(PlayerHostile, AlternatingHugeSizesKeepTheWindowDrawingAndClosable) {
  vantoria_test::TempDir dir("vantoria-player-hostil");
  std::vector<std::pair<uint64_t, recording::RecEvent>> records{{0, kHeader}};
  for (int i = 0; i < 8; ++i) {
    records.push_back({0, recording::RecScreen{{16384, i % 2 ? 16383u : 16384u, 64}}});
  }
  records.push_back({0, recording::RecTiles{{{{0, 0, 1, 1}, wire::TileEncoding::Raw, vantoria_core::Bytes(4, 200)}}}});
  records.push_back({1500, recording::RecEnd{}});
  vantoria_test::write_raw_recording(dir / "hostil.tzrec", records);
  ASSERT_LT(std::filesystem::file_size(dir / "hostil.tzrec"), 400u);

  int sought = 0;
  int last_seek = -1;
  int loading_from = -1;  // the second seek's frame
  int shown_at = -1;
  const PlayerRun run = run_player(
      open(dir / "hostil.tzrec"),
      [&](PlayerApp& app, render::GuiContext& gui, int n) {
        const auto& picture = app.state.playback.canvas.frame;
        if (sought < 2) gui.request_repaint();  // as a moving pointer would, until the seeks are done
        if (!picture) return n < 1000;
        EXPECT_EQ(picture->height, 16383u) << "the last size is the one shown";
        if (sought < 2) {
          if (n > last_seek + 2) {  // as the timeline does, twice
            player_seek(app.state, 0, PlayerInstant::clock::now());
            last_seek = n;
            if (++sought == 2) loading_from = n;
          }
          return true;
        }
        // From here on only the player's own requests draw, until its picture is whole.
        if (shown_at < 0) return true;
        if (sought == 2) {  // once more, and the close request while that picture goes in
          EXPECT_TRUE(render::testing::save_screenshot("player_hostile_whole.png"));
          player_seek(app.state, 0, PlayerInstant::clock::now());
          last_seek = n;
          ++sought;
        }
        return n < last_seek + 2;
      },
      kHang,
      [&](PlayerApp& app, render::GuiContext& gui, int n) {
        if (sought == 2 && shown_at < 0 && app.screen_texture.texture()) {
          shown_at = n;
          gui.request_repaint();
        }
      });
  EXPECT_EQ(sought, 3);
  ASSERT_GE(shown_at, 0) << "the picture never came whole without input";
  EXPECT_GT(shown_at - loading_from, 2) << "the whole picture went in one frame";
  ASSERT_TRUE(run.close_took.has_value()) << "the window closed before the test was over";
  RecordProperty("frames_while_loading", shown_at - loading_from);
  RecordProperty("longest_frame_gap_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(longest_gap(run.frames)).count()));
  RecordProperty("close_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(*run.close_took).count()));
  EXPECT_LT(*run.close_took, vantoria_test::hang_bound(std::chrono::seconds(10)));
  EXPECT_LT(longest_gap(run.frames), kHang);
}

// 50,000 lines: a frame lays out the lines it shows, not all of them.
TEST(PlayerHostile, FiftyThousandLinesAreLaidOutOnlyWhereSeen) {
  vantoria_test::TempDir dir("vantoria-player-conversa");
  std::vector<std::pair<uint64_t, recording::RecEvent>> records{{0, kHeader}};
  for (uint64_t i = 0; i < 50'000; ++i) {
    records.push_back({i / 10, recording::RecChat{static_cast<uint8_t>(i % 3), "linha " + std::to_string(i)}});
  }
  records.push_back({5'000, recording::RecEnd{}});
  vantoria_test::write_raw_recording(dir / "conversa.tzrec", records);

  size_t most_laid_out = 0;
  bool newest_seen = false;
  int at_end = -1;
  const PlayerRun run = run_player(open(dir / "conversa.tzrec"), [&](PlayerApp& app, render::GuiContext& gui, int n) {
    size_t laid_out = 0;
    for (const render::RecordedItem& item : gui.recorder().last_frame()) {
      laid_out += item.text.rfind("linha ", 0) == 0;
    }
    most_laid_out = std::max(most_laid_out, laid_out);
    if (at_end < 0) {
      player_seek(app.state, 5'000, PlayerInstant::clock::now());  // every line shown from here
      gui.request_repaint();
      at_end = n;
      return true;
    }
    const render::RecordedItem* newest = gui.recorder().find("linha 49999");
    if (newest) {
      newest_seen = true;
      EXPECT_LE(newest->rect.y + newest->rect.height, 800) << "the newest line is below the window";
    }
    if (!newest_seen && n < at_end + 20) gui.request_repaint();
    return !newest_seen && n < at_end + 20;
  });
  EXPECT_TRUE(newest_seen);
  EXPECT_GT(most_laid_out, 0u);
  EXPECT_LT(most_laid_out, 500u) << "lines out of sight were laid out";
  ASSERT_TRUE(run.close_took.has_value());
  EXPECT_LT(*run.close_took, kHang);
}

}  // namespace
}  // namespace vantoria_app::player
