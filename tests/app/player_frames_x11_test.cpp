// The player window drawn for real (Xvfb, OpenGL) with nothing but its own repaint requests: while
// it plays, a frame comes when what it shows changes and when the clock's second turns, not at
// the display's rate; the sound goes on between frames.
#include <gtest/gtest.h>

#include "app/player_window_testing.h"
#include "support/recording_fixture.h"
#include "support/temp_dir.h"

namespace vantoria_app::player {
namespace {

using namespace window_test;
namespace recording = vantoria_core::recording;
namespace wire = vantoria_core::wire;

TEST(PlayerFrames, DrawnWhenWhatIsShownChangesNotAtTheDisplaysRate) {
  vantoria_test::TempDir dir("vantoria-player-quadros");
  // Five pictures a second for three seconds, with the sound of both sides in 40 ms blocks.
  vantoria_test::RecordingFixtureOptions options;
  options.frames = 15;
  options.frame_interval = std::chrono::milliseconds(200);
  options.cameras = false;
  options.chat = false;
  const auto fixture = vantoria_test::write_recording_fixture(dir / "cinco.tzrec", options);
  const auto file = open(fixture.path);
  const uint64_t seconds = file->duration_ms / 1000 + 1;

  const PlayerRun run = run_player(file, [&](PlayerApp& app, render::GuiContext&, int) {
    return player_position(app.state, PlayerInstant::clock::now()) < file->duration_ms;  // until the end
  });
  ASSERT_TRUE(run.close_took.has_value()) << "the window closed before the test was over";
  // Each change may take a second frame while the window settles (hover, layout).
  const size_t bound = 2 * (options.frames + seconds) + 6;
  EXPECT_LE(run.frames.size(), bound) << "frames for nothing new over " << file->duration_ms << " ms";
  EXPECT_GE(run.frames.size(), 3u);
}

}  // namespace
}  // namespace vantoria_app::player
