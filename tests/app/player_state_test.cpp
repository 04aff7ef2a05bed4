// The player's clock, texts and playback steps, on recordings written for the test.
#include "app/player/player_state.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "app/player/player_export.h"
#include "core/media/video.h"
#include "core/recording/export_plan.h"
#include "support/recording_fixture.h"
#include "support/temp_dir.h"

// Pictures of a gigabyte counted as they are made: they come from calloc, which this test
// passes on to the allocator it replaces (the sanitizer's, in the sanitizer build).
static std::atomic<int> huge_allocations{0};
constexpr std::size_t kHugeBytes = 512u << 20;

#if defined(__SANITIZE_ADDRESS__)
extern "C" void* __interceptor_calloc(std::size_t count, std::size_t size);
#define VANTORIA_SYSTEM_CALLOC __interceptor_calloc
#else
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
#define VANTORIA_SYSTEM_CALLOC __libc_calloc
#endif

extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
  if (size != 0 && count >= kHugeBytes / size) ++huge_allocations;
  return VANTORIA_SYSTEM_CALLOC(count, size);
}

namespace vantoria_app::player {
namespace {

namespace recording = vantoria_core::recording;
namespace wire = vantoria_core::wire;
using namespace std::chrono_literals;
using recording::RecEvent;
using vantoria_core::Bytes;
using vantoria_test::TempDir;
using Records = std::vector<std::pair<uint64_t, RecEvent>>;

const PlayerInstant kStart{std::chrono::seconds(1000)};
const recording::RecHeader kHeader{1'700'000'000'000, wire::RecordingMode::Full, "111 222 333",
                                   recording::kRecordingVersion};
const wire::ScreenInfo kScreen{128, 64, 64};

recording::RecTiles both_tiles(uint8_t shade) {
  recording::RecTiles tiles;
  for (uint32_t x : {0u, 64u}) tiles.tiles.push_back({{x, 0, 64, 64}, wire::TileEncoding::Raw, Bytes(64 * 64 * 4, shade)});
  return tiles;
}

recording::RecAudio tone(recording::RecSide side, uint64_t first) {
  vantoria_core::media::AdpcmState state;
  return recording::RecAudio{side, {1, wire::AudioCodec::ImaAdpcm16k, vantoria_test::tone_block(state, first)}};
}

uint64_t offset_of(const Records& records, size_t i) {
  uint64_t offset = recording::kRecordingMagic.size();
  for (size_t j = 0; j < i; ++j) offset += recording::encode_record(records[j].first, records[j].second)->size();
  return offset;
}

std::shared_ptr<const recording::RecordingFile> open(const std::filesystem::path& path) {
  auto opened = recording::open_recording_file(path);
  EXPECT_TRUE(opened.ok()) << vantoria_core::core_error_display(opened.error());
  return std::make_shared<const recording::RecordingFile>(std::move(opened).value());
}

size_t queued(const PlayerState& state, size_t side) {
  std::lock_guard<std::mutex> guard(state.mixer->lock);
  return state.mixer->sources[side].queue.size();
}

TEST(PlayerTexts, ClockSpeedsAndTimeline) {
  const std::pair<uint64_t, const char*> clocks[] = {
      {0, "00:00"},           {59'999, "00:59"},         {307'000, "05:07"},
      {3'599'999, "59:59"},   {3'600'000, "1:00:00"},    {36'061'000, "10:01:01"},
      {43'389'000, "12:03:09"}};
  for (const auto& [ms, text] : clocks) EXPECT_EQ(format_clock(ms), text) << ms;
  std::vector<std::string> labels;
  for (float speed : kPlayerSpeeds) labels.push_back(speed_label(speed));
  EXPECT_EQ(labels, (std::vector<std::string>{"0.5x", "1x", "2x", "4x", "8x"}));

  EXPECT_DOUBLE_EQ(timeline_max_seconds(0), 0.001);
  EXPECT_DOUBLE_EQ(timeline_max_seconds(90'000), 90.0);
  EXPECT_DOUBLE_EQ(timeline_seconds(30'500), 30.5);
  const std::pair<double, uint64_t> targets[] = {
      {30.5, 30'500}, {0.0, 0}, {-3.0, 0}, {std::nan(""), 0}, {1e30, std::numeric_limits<uint64_t>::max()}};
  for (const auto& [seconds, ms] : targets) EXPECT_EQ(timeline_target_ms(seconds), ms) << seconds;
}

TEST(PlayerClock, PositionAtATimeAndSpeed) {
  struct Case {
    bool playing;
    float speed;
    uint64_t anchor;
    std::chrono::milliseconds elapsed;
    uint64_t expected;
  };
  const Case cases[] = {
      {true, 1.0f, 0, 1500ms, 1500},     {true, 0.5f, 1000, 1000ms, 1500},
      {true, 8.0f, 0, 1000ms, 8000},     {true, 8.0f, 85'000, 1000ms, 90'000},  // stops at the end
      {false, 4.0f, 2000, 5000ms, 2000}, {true, 1.0f, 700, -200ms, 700},        // clock behind start
  };
  for (const Case& c : cases) {
    const PlayerClock clock{c.playing, c.speed, c.anchor, kStart};
    EXPECT_EQ(clock_position(clock, 90'000, kStart + c.elapsed), c.expected)
        << c.playing << " " << c.speed << " " << c.elapsed.count();
  }
}

TEST(PlayerClock, PauseResumeAndSpeedKeepThePositionContinuous) {
  PlayerClock clock{true, 1.0f, 0, kStart};
  set_playing(clock, false, 90'000, kStart + 2000ms);
  EXPECT_EQ(clock_position(clock, 90'000, kStart + 9000ms), 2000u);
  set_playing(clock, true, 90'000, kStart + 9000ms);
  EXPECT_EQ(clock_position(clock, 90'000, kStart + 9000ms), 2000u);
  EXPECT_EQ(clock_position(clock, 90'000, kStart + 10'000ms), 3000u);
  set_speed(clock, 8.0f, 90'000, kStart + 10'000ms);
  EXPECT_EQ(clock_position(clock, 90'000, kStart + 10'000ms), 3000u);
  EXPECT_EQ(clock_position(clock, 90'000, kStart + 11'000ms), 11'000u);
  EXPECT_FALSE(audio_audible(clock));
  set_speed(clock, 1.0f, 90'000, kStart + 11'000ms);
  EXPECT_TRUE(audio_audible(clock));
}

class PlayerSteps : public ::testing::Test {
 protected:
  TempDir dir{"vantoria-player"};
};

TEST_F(PlayerSteps, AppliesWhatIsDueAndHearsAudioOnlyAtNormalSpeed) {
  const auto path = dir / "due.tzrec";
  vantoria_test::write_raw_recording(path, {{0, kHeader},
                                            {0, recording::RecScreen{kScreen}},
                                            {100, both_tiles(50)},
                                            {100, recording::RecFrameEnd{}},
                                            {100, tone(recording::RecSide::Client, 0)},
                                            {400, tone(recording::RecSide::Client, 640)},
                                            {400, recording::RecFrameEnd{}},
                                            {1000, recording::RecEnd{}}});
  PlayerState state = new_player_state(open(path), kStart);
  EXPECT_TRUE(state.has_audio);

  EXPECT_EQ(advance_player(state, kStart + 99ms), 99u);
  EXPECT_EQ(state.playback.next_record, 2u);  // only the screen size so far
  // A record stamped exactly at the position is applied in that frame.
  advance_player(state, kStart + 100ms);
  EXPECT_EQ(state.playback.frames, 1u);
  EXPECT_EQ(state.playback.canvas.frame->data[0], 50);
  EXPECT_EQ(queued(state, 1), 640u);
  EXPECT_EQ(queued(state, 0), 0u);

  // At 2x the next block is due but not heard, and not caught up on the way back to 1x.
  choose_speed(state, 2.0f, kStart + 100ms);
  EXPECT_EQ(queued(state, 1), 0u);
  EXPECT_EQ(advance_player(state, kStart + 250ms), 400u);
  EXPECT_EQ(state.playback.frames, 2u);
  choose_speed(state, 1.0f, kStart + 250ms);
  advance_player(state, kStart + 300ms);
  EXPECT_EQ(queued(state, 1), 0u);

  // Played to the end: stopped there; the play button starts over from 0.
  advance_player(state, kStart + 5000ms);
  EXPECT_FALSE(state.clock.playing);
  EXPECT_EQ(player_position(state, kStart + 9000ms), 1000u);
  press_play_button(state, kStart + 9000ms);
  EXPECT_TRUE(state.clock.playing);
  EXPECT_EQ(state.playback.position_ms, 0u);
  EXPECT_EQ(state.playback.canvas.frame->data[0], 0);
  EXPECT_EQ(advance_player(state, kStart + 9100ms), 100u);
  EXPECT_EQ(state.playback.canvas.frame->data[0], 50);
}

TEST_F(PlayerSteps, ASeekShowsWhatPlayingUpToThereShows) {
  vantoria_test::RecordingFixtureOptions options;
  options.frames = 40;
  const auto fixture = vantoria_test::write_recording_fixture(dir / "f.tzrec", options);
  const auto file = open(fixture.path);
  ASSERT_GE(file->key_frames.size(), 3u);
  const uint64_t middle = file->duration_ms / 2;

  PlayerState played = new_player_state(file, kStart);
  for (uint64_t t = 0; t <= middle; t += 7) advance_player(played, kStart + std::chrono::milliseconds(t));
  advance_player(played, kStart + std::chrono::milliseconds(middle));

  PlayerState sought = new_player_state(file, kStart);
  player_seek(sought, middle, kStart);
  sought.clock.playing = false;
  advance_player(sought, kStart);
  EXPECT_TRUE(sought.picture_reset);
  EXPECT_FALSE(sought.status_line.has_value());
  ASSERT_TRUE(played.playback.canvas.frame && sought.playback.canvas.frame);
  EXPECT_EQ(sought.playback.canvas.frame->data, played.playback.canvas.frame->data);
  for (size_t side = 0; side < 2; ++side) {
    ASSERT_EQ(sought.playback.cameras[side].has_value(), played.playback.cameras[side].has_value());
    if (played.playback.cameras[side]) {
      EXPECT_EQ(sought.playback.cameras[side]->data, played.playback.cameras[side]->data);
    }
  }

  // Going back: the next frame seeks, and the picture is that of the earlier time.
  PlayerState back = new_player_state(file, kStart);
  player_seek(back, middle / 2, kStart);
  const auto earlier = back.playback.canvas.frame->data;
  reanchor(played.clock, middle / 2, kStart + std::chrono::milliseconds(middle));
  played.clock.playing = false;
  advance_player(played, kStart + std::chrono::milliseconds(middle));
  EXPECT_EQ(played.playback.canvas.frame->data, earlier);
}

// A record that cannot be read lies before the second seek point: a seek past that point never
// reads it; a seek before it, or playing through it, reports it and pauses.
TEST_F(PlayerSteps, SeeksStartAtTheSeekPointBeforeTheTarget) {
  Records records = {{0, kHeader},
                     {0, recording::RecScreen{kScreen}},
                     {0, both_tiles(10)},
                     {0, recording::RecFrameEnd{}},
                     {100, both_tiles(20)},  // damaged below
                     {100, recording::RecFrameEnd{}},
                     {3000, both_tiles(30)},
                     {3000, recording::RecFrameEnd{}}};
  records.push_back({3000, recording::RecKeyFrame{offset_of(records, 6), kScreen}});
  records.push_back({6000, recording::RecEnd{}});
  records.insert(records.begin() + 4, {0, recording::RecKeyFrame{offset_of(records, 2), kScreen}});
  // Inserting the first seek point moved the later records: point the second one again.
  std::get<recording::RecKeyFrame>(records[9].second).offset = offset_of(records, 7);
  const auto path = dir / "damaged.tzrec";
  vantoria_test::write_raw_recording(path, records);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset_of(records, 5) + recording::kRecordHeaderBytes));
    file.put(static_cast<char>(0x7f));  // no such tag
  }
  const auto file = open(path);
  ASSERT_EQ(file->key_frames.size(), 2u);

  PlayerState state = new_player_state(file, kStart);
  player_seek(state, 5000, kStart);
  EXPECT_FALSE(state.status_line.has_value()) << state.status_line->text;
  EXPECT_EQ(state.playback.canvas.frame->data[0], 30);

  player_seek(state, 2000, kStart);
  ASSERT_TRUE(state.status_line.has_value());
  EXPECT_EQ(state.status_line->text, "erro ao pular: mensagem inválida ou corrompida");
  EXPECT_TRUE(state.clock.playing);  // a failed seek leaves playing as it was

  PlayerState played = new_player_state(file, kStart);
  advance_player(played, kStart + 500ms);
  ASSERT_TRUE(played.status_line.has_value());
  EXPECT_EQ(played.status_line->text, "erro na gravação: mensagem inválida ou corrompida");
  EXPECT_FALSE(played.clock.playing);
  EXPECT_EQ(player_position(played, kStart + 2000ms), 500u);
  // The record is skipped: resuming plays on.
  toggle_playing(played, kStart + 2000ms);
  advance_player(played, kStart + 5000ms);
  EXPECT_EQ(played.playback.canvas.frame->data[0], 30);
}

TEST_F(PlayerSteps, ARecordingWithoutSeekPointsSeeksFromTheStart) {
  const auto path = dir / "plain.tzrec";
  vantoria_test::write_raw_recording(path, {{0, kHeader},
                                            {0, recording::RecScreen{kScreen}},
                                            {0, both_tiles(10)},
                                            {2000, both_tiles(40)},
                                            {4000, both_tiles(70)}});
  PlayerState state = new_player_state(open(path), kStart);
  player_seek(state, 3000, kStart);
  EXPECT_FALSE(state.status_line.has_value());
  EXPECT_EQ(state.playback.canvas.frame->data[0], 40);
  EXPECT_TRUE(open(path)->interrupted);
}

// Eight screen sizes of a gigabyte each at one instant, in a file of a few hundred bytes: a step
// of playing makes one picture, of the last size, and so does each seek.
TEST_F(PlayerSteps, AlternatingHugeSizesMakeOnePicturePerStep) {
  const auto path = dir / "hostil.tzrec";
  Records records = {{0, kHeader}};
  for (uint32_t i = 0; i < 8; ++i) records.push_back({0, recording::RecScreen{{16384, 16384 - i % 2, 64}}});
  records.push_back({0, recording::RecTiles{{{{0, 0, 1, 1}, wire::TileEncoding::Raw, Bytes(4, 200)}}}});
  records.push_back({1000, recording::RecEnd{}});
  vantoria_test::write_raw_recording(path, records);
  ASSERT_LT(std::filesystem::file_size(path), 400u);

  PlayerState state = new_player_state(open(path), kStart);
  const int before = huge_allocations;
  advance_player(state, kStart + 10ms);
  EXPECT_EQ(huge_allocations - before, 1);
  ASSERT_TRUE(state.playback.canvas.frame.has_value());
  EXPECT_EQ(state.playback.canvas.frame->height, 16383u);
  EXPECT_EQ(state.playback.canvas.frame->data[0], 200);  // the tile after the last size
  player_seek(state, 5, kStart + 20ms);
  EXPECT_EQ(huge_allocations - before, 2);
  EXPECT_EQ(state.playback.canvas.frame->data[0], 200);
}

// Frames come only when what is shown changes: five pictures a second, a camera picture and a
// conversation line, the clock's seconds and the end; the sound of 25 blocks a second needs none.
TEST_F(PlayerSteps, FramesComeOnlyWhenWhatIsShownChanges) {
  const auto path = dir / "cinco.tzrec";
  auto picture = vantoria_core::media::encode_video_jpeg(vantoria_test::colour_bars(32, 24), 60);
  ASSERT_TRUE(picture.ok());
  Records records = {{0, kHeader}, {0, recording::RecScreen{kScreen}}};
  size_t changes = 0;
  for (uint64_t t = 0; t < 4000; t += 200, ++changes) {
    records.push_back({t, both_tiles(static_cast<uint8_t>(t / 200))});
    records.push_back({t, recording::RecFrameEnd{}});
    for (uint64_t a = t; a < t + 200; a += 40) {
      records.push_back({a, tone(recording::RecSide::Client, a * 16)});
      if (a == 2'480) records.push_back({2'510, recording::RecCamera{recording::RecSide::Technician, {1, 32, 24, *picture}}});
    }
  }
  records.push_back({1'230, recording::RecChat{recording::kSenderClient, "oi"}});
  changes += 2;
  records.push_back({4'000, recording::RecEnd{}});
  vantoria_test::write_raw_recording(path, records);

  PlayerState state = new_player_state(open(path), kStart);
  PlayerInstant now = kStart;
  size_t frames = 0;
  std::vector<uint64_t> shown;
  for (; frames < 1000; ++frames) {
    shown.push_back(advance_player(state, now));
    const auto due = next_frame_due(state, now);
    if (!due) break;
    ASSERT_GT(*due, now);
    now = *due;
  }
  EXPECT_FALSE(state.clock.playing) << "played to the end";
  EXPECT_EQ(state.playback.canvas.frame->data[0], 19);
  const size_t seconds = 4;
  EXPECT_LE(frames + 1, changes + seconds + 2) << "a frame for nothing new";
  // Each change was shown when it came due (a millisecond late at most), not later.
  for (uint64_t t : {200u, 1'000u, 1'230u, 2'510u, 3'800u}) {
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [t](uint64_t at) { return at >= t && at <= t + 1; })) << t;
  }
  EXPECT_FALSE(next_frame_due(state, now).has_value()) << "paused: no frame asked for";
}

// Between frames the sound is fed by the feeder's thread, as it comes due.
TEST_F(PlayerSteps, SoundIsFedBetweenFrames) {
  const auto path = dir / "som.tzrec";
  Records records = {{0, kHeader}};
  for (uint64_t a = 0; a < 320; a += 40) records.push_back({a, tone(recording::RecSide::Client, a * 16)});
  records.push_back({320, recording::RecEnd{}});
  vantoria_test::write_raw_recording(path, records);
  PlayerState state = new_player_state(open(path), PlayerInstant::clock::now());
  AudioFeeder feeder(state.audio);
  for (int i = 0; i < 1000 && queued(state, 1) < 8 * 640; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(queued(state, 1), 8u * 640);  // no frame was drawn meanwhile
}

TEST(PlayerKeys, SpaceTogglesOnceAndNotWhileAWidgetHasTheKeyboard) {
  using render::KeyEvent;
  using render::KeyName;
  const KeyEvent press{KeyName::Space, 0, 0, {}, true, false, -1};
  const KeyEvent release{KeyName::Space, 0, 0, {}, false, false, -1};
  const KeyEvent repeat{KeyName::Space, 0, 0, {}, true, true, -1};
  const KeyEvent enter{KeyName::Enter, 0, 0, {}, true, false, -1};
  struct Case {
    render::UiEvents events;
    bool keyboard_taken;
    bool expected;
  };
  const Case cases[] = {{{press, release}, false, true},    {{press, release, press}, false, true},
                        {{press}, true, false},            {{release, repeat}, false, false},
                        {{enter, render::TextEvent{" "}}, false, false}};
  for (const Case& c : cases) EXPECT_EQ(space_toggle_requested(c.events, c.keyboard_taken), c.expected);
}

// ---- the export from the player

std::optional<ExportOutcome> wait_for(ExportTask& task) {
  for (int i = 0; i < 3000; ++i) {
    if (auto outcome = task.take_result()) return outcome;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// Nothing but the recording (and what `kept` names) in the folder.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An hour of a small screen: thousands of frames, so the export is still running when stopped.
std::filesystem::path long_recording(const TempDir& dir) {
  const auto path = dir / "longa.tzrec";
  vantoria_test::write_raw_recording(path, {{0, kHeader},
                                            {0, recording::RecScreen{kScreen}},
                                            {0, both_tiles(90)},
                                            {3'600'000, recording::RecEnd{}}});
  return path;
}

TEST_F(PlayerSteps, ExportWritesBesideTheRecordingUnderFreeNames) {
  vantoria_test::RecordingFixtureOptions options;
  options.frames = 30;
  const auto fixture = vantoria_test::write_recording_fixture(dir / "f.tzrec", options);
  std::ofstream(dir / "f.txt") << "já estava aqui";
  ExportTask task(fixture.path);
  auto outcome = wait_for(task);
  ASSERT_TRUE(outcome.has_value()) << "the export never ended";
  ASSERT_TRUE(outcome->ok()) << *outcome->failure;
  EXPECT_EQ(outcome->parts, std::vector<std::filesystem::path>{dir / "f.avi"});
  EXPECT_EQ(outcome->transcript, dir / "f (2).txt");
  EXPECT_EQ(export_outcome_text(*outcome), "vídeo exportado: " + (dir / "f.avi").string());
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"f (2).txt", "f.avi", "f.txt", "f.tzrec"}));
  EXPECT_GT(std::filesystem::file_size(dir / "f.avi"), 1000u);
}

TEST_F(PlayerSteps, ExportCancelledKeepsWholePartsAndClosingKeepsNothing) {
  const auto path = long_recording(dir);
  {
    ExportTask closing(path, dir / "longa.avi");
  }  // the window closed mid-export
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"longa.tzrec"});

  ExportTask task(path, dir / "longa.avi");
  task.cancel();
  auto outcome = wait_for(task);
  ASSERT_TRUE(outcome.has_value()) << "the export never ended";
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(export_outcome_text(*outcome), "exportação: exportação cancelada · vídeo salvo: " + (dir / "longa.avi").string());
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"longa.avi", "longa.tzrec"}));
}

// The video's name taken while the export runs: cancelled, the finished video is kept under the
// next free name, and the status says where it went.
TEST_F(PlayerSteps, ExportKeepsItsVideoUnderAFreeNameWhenItsOwnIsTaken) {
  const auto path = long_recording(dir);
  auto signal = std::make_shared<render::RepaintSignal>();
  ExportTask task(path, std::nullopt, render::RepaintHandle(signal));
  ASSERT_TRUE(signal->wait_for_request(30'000ms)) << "no progress from the export";  // frame 0 written
  std::ofstream(dir / "longa.avi") << "someone else's";
  task.cancel();
  auto outcome = wait_for(task);
  ASSERT_TRUE(outcome.has_value()) << "the export never ended";
  EXPECT_EQ(outcome->parts, std::vector<std::filesystem::path>{dir / "longa (2).avi"});
  EXPECT_EQ(export_outcome_text(*outcome),
            "exportação: exportação cancelada · vídeo salvo: " + (dir / "longa (2).avi").string());
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"longa (2).avi", "longa.avi", "longa.tzrec"}));
}

}  // namespace
}  // namespace vantoria_app::player
