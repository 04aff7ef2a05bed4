#include "core/recording/seek.h"

#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "core/media/video.h"
#include "support/recording_fixture.h"
#include "support/temp_dir.h"

namespace vantoria_core::recording {
namespace {

using vantoria_test::TempDir;
using vantoria_test::write_raw_recording;
using Records = std::vector<std::pair<uint64_t, RecEvent>>;

const RecHeader kHeader{1'700'000'000'000, wire::RecordingMode::Full, "111 222 333", kRecordingVersion};
const wire::ScreenInfo kScreen{128, 64, 64};

RecTiles tile(uint32_t x, uint8_t shade) {
  return RecTiles{{{{x, 0, 64, 64}, wire::TileEncoding::Raw, Bytes(64 * 64 * 4, shade)}}};
}
RecTiles both_tiles(uint8_t shade) {
  RecTiles tiles = tile(0, shade);
  tiles.tiles.push_back(tile(64, shade).tiles[0]);
  return tiles;
}

RecCamera camera(RecSide side, uint32_t shift) {
  auto jpeg = media::encode_video_jpeg(vantoria_test::colour_bars(32, 24, shift), 60);
  return RecCamera{side, {shift, 32, 24, std::move(jpeg).value()}};
}

// The byte of the canvas at a pixel's blue channel.
uint8_t blue_at(const PlaybackState& state, uint32_t x) { return state.canvas.frame->data[x * 4]; }

RecordingFile open(const std::filesystem::path& path) {
  auto opened = open_recording_file(path);
  EXPECT_TRUE(opened.ok());
  return std::move(opened).value();
}

// Where record `i` will start in the file.
uint64_t offset_of(const Records& records, size_t i) {
  uint64_t offset = kRecordingMagic.size();
  for (size_t j = 0; j < i; ++j) offset += encode_record(records[j].first, records[j].second)->size();
  return offset;
}

TEST(PlaybackSeek, RebuildsTheSamePictureAsPlayingFromTheStart) {
  TempDir dir("vantoria-rec");
  vantoria_test::RecordingFixtureOptions options;
  options.frames = 40;
  const auto fixture = vantoria_test::write_recording_fixture(dir / "f.tzrec", options);
  const RecordingFile file = open(fixture.path);
  ASSERT_GE(file.key_frames.size(), 3u);

  std::mt19937_64 random(14);
  std::vector<uint64_t> targets = {0, file.duration_ms, file.key_frames[1].timestamp_ms};
  for (int i = 0; i < 12; ++i) targets.push_back(random() % (file.duration_ms + 1));
  for (uint64_t target : targets) {
    PlaybackState played;
    ASSERT_TRUE(replay_until(played, file, target).ok());
    PlaybackState sought;
    ASSERT_TRUE(seek_playback(sought, file, target).ok());
    EXPECT_EQ(sought.position_ms, target);
    ASSERT_EQ(sought.canvas.frame.has_value(), played.canvas.frame.has_value()) << target;
    if (played.canvas.frame) {
      EXPECT_EQ(sought.canvas.frame->data, played.canvas.frame->data) << target;
    }
    for (size_t side = 0; side < 2; ++side) {
      ASSERT_EQ(sought.cameras[side].has_value(), played.cameras[side].has_value()) << target;
      if (played.cameras[side]) {
        EXPECT_EQ(sought.cameras[side]->data, played.cameras[side]->data) << target;
      }
    }
  }
  PlaybackState end;
  ASSERT_TRUE(seek_playback(end, file, file.duration_ms).ok());
  EXPECT_EQ(end.canvas.frame->data, fixture.last_screen.data);
}

TEST(PlaybackSeek, StartsFromTheLastSeekPointAtOrBeforeTheTarget) {
  TempDir dir("vantoria-rec");
  const auto path = dir / "k.tzrec";
  // Records: 0 header, 1 screen, 2 tiles@10000, 3 end, 4 key, 5 tile@20000, 6 end,
  // 7 tiles@40000, 8 end, 9 key, 10 tile@50000, 11 end.
  Records records = {{0, kHeader},           {0, RecScreen{kScreen}},  {10'000, both_tiles(10)},
                     {10'000, RecFrameEnd{}}, {10'000, RecKeyFrame{}},  {20'000, tile(0, 20)},
                     {20'000, RecFrameEnd{}}, {40'000, both_tiles(40)}, {40'000, RecFrameEnd{}},
                     {40'000, RecKeyFrame{}}, {50'000, tile(64, 50)},   {50'000, RecFrameEnd{}}};
  std::get<RecKeyFrame>(records[4].second) = {offset_of(records, 2), kScreen};
  std::get<RecKeyFrame>(records[9].second) = {offset_of(records, 7), kScreen};
  write_raw_recording(path, records);
  const RecordingFile file = open(path);
  ASSERT_EQ(file.key_frames.size(), 2u);

  struct Case {
    uint64_t target;
    uint64_t frames;  // frame ends replayed since the seek point
    uint8_t left, right;
  };
  for (const Case c : {Case{5'000, 0, 0, 0}, Case{10'000, 1, 10, 10}, Case{39'999, 2, 20, 10},
                       Case{40'000, 1, 40, 40}, Case{60'000, 2, 40, 50}}) {
    PlaybackState state;
    ASSERT_TRUE(seek_playback(state, file, c.target).ok());
    EXPECT_EQ(state.frames, c.frames) << c.target;
    ASSERT_TRUE(state.canvas.frame.has_value()) << c.target;
    EXPECT_EQ(blue_at(state, 0), c.left) << c.target;
    EXPECT_EQ(blue_at(state, 64), c.right) << c.target;
  }
}

TEST(PlaybackSeek, AFrameStillArrivingAtTheTargetIsNotItsSeekPoint) {
  TempDir dir("vantoria-rec");
  // A whole frame at 500 ms; another one whose halves arrive at 1000 and 1020 ms and whose
  // frame end comes at 1040 ms.
  Records records = {{0, kHeader},         {0, RecScreen{kScreen}}, {500, both_tiles(5)},
                     {500, RecFrameEnd{}}, {500, RecKeyFrame{}},    {1000, tile(0, 10)},
                     {1020, tile(64, 10)}, {1040, RecFrameEnd{}},   {1040, RecKeyFrame{}}};
  std::get<RecKeyFrame>(records[4].second) = {offset_of(records, 2), kScreen};
  std::get<RecKeyFrame>(records[8].second) = {offset_of(records, 5), kScreen};
  write_raw_recording(dir / "k.tzrec", records);
  const RecordingFile file = open(dir / "k.tzrec");
  ASSERT_EQ(file.key_frames.size(), 2u);
  EXPECT_EQ(file.key_frames[1].timestamp_ms, 1000u);

  struct Case {
    uint64_t target;
    uint8_t left, right;
  };
  for (const Case c : {Case{1010, 10, 5}, Case{1030, 10, 10}, Case{1040, 10, 10}}) {
    PlaybackState sought, played;
    ASSERT_TRUE(seek_playback(sought, file, c.target).ok());
    ASSERT_TRUE(replay_until(played, file, c.target).ok());
    EXPECT_EQ(blue_at(sought, 0), c.left) << c.target;
    EXPECT_EQ(blue_at(sought, 64), c.right) << c.target;
    EXPECT_EQ(sought.canvas.frame->data, played.canvas.frame->data) << c.target;
  }
}

TEST(PlaybackSeek, RestoresTheNewestCameraPictureOfEachSide) {
  TempDir dir("vantoria-rec");
  Records records = {{0, kHeader},
                     {100, camera(RecSide::Client, 3)},
                     {200, camera(RecSide::Technician, 1)},
                     {900, camera(RecSide::Technician, 5)},
                     {950, RecScreen{kScreen}},
                     {1000, both_tiles(1)},
                     {1000, RecFrameEnd{}},
                     {1000, RecKeyFrame{}}};
  std::get<RecKeyFrame>(records[7].second) = {offset_of(records, 5), kScreen};
  write_raw_recording(dir / "c.tzrec", records);
  PlaybackState state;
  const RecordingFile file = open(dir / "c.tzrec");
  ASSERT_TRUE(seek_playback(state, file, 1000).ok());
  ASSERT_TRUE(state.cameras[0].has_value());
  ASSERT_TRUE(state.cameras[1].has_value());
  EXPECT_EQ(state.cameras[0]->data, media::decode_video_frame(camera(RecSide::Technician, 5).frame)->data);
  EXPECT_EQ(state.cameras[1]->data, media::decode_video_frame(camera(RecSide::Client, 3).frame)->data);

  // A damaged technician picture right before the seek point leaves that side empty.
  RecCamera damaged = camera(RecSide::Technician, 7);
  damaged.frame.jpeg.resize(20);
  records.insert(records.begin() + 4, {920, damaged});
  std::get<RecKeyFrame>(records[8].second) = {offset_of(records, 6), kScreen};
  write_raw_recording(dir / "d.tzrec", records);
  PlaybackState after_damage;
  ASSERT_TRUE(seek_playback(after_damage, open(dir / "d.tzrec"), 1000).ok());
  EXPECT_FALSE(after_damage.cameras[0].has_value());
  EXPECT_TRUE(after_damage.cameras[1].has_value());
}

TEST(PlaybackSeek, SeekingTwiceGivesTheSameStateAndANewRevision) {
  TempDir dir("vantoria-rec");
  const auto fixture = vantoria_test::write_recording_fixture(dir / "f.tzrec");
  const RecordingFile file = open(fixture.path);
  PlaybackState state;
  const uint64_t target = file.duration_ms / 2;
  ASSERT_TRUE(seek_playback(state, file, target).ok());
  const auto picture = state.canvas.frame->data;
  const uint64_t frames = state.frames, revision = state.revision;
  const size_t next = state.next_record;
  ASSERT_TRUE(seek_playback(state, file, target).ok());
  EXPECT_EQ(state.canvas.frame->data, picture);
  EXPECT_EQ(state.frames, frames);
  EXPECT_EQ(state.next_record, next);
  EXPECT_GT(state.revision, revision);
}

TEST(PlaybackSeek, ACallOnlyRecordingHasCamerasButNoPicture) {
  TempDir dir("vantoria-rec");
  vantoria_test::RecordingFixtureOptions options;
  options.mode = wire::RecordingMode::CallOnly;
  const auto fixture = vantoria_test::write_recording_fixture(dir / "call.tzrec", options);
  const RecordingFile file = open(fixture.path);
  EXPECT_TRUE(file.key_frames.empty());
  EXPECT_TRUE(file.conversation.empty());
  PlaybackState state;
  ASSERT_TRUE(seek_playback(state, file, file.duration_ms).ok());
  EXPECT_FALSE(state.canvas.frame.has_value());
  EXPECT_TRUE(state.cameras[0].has_value());
  EXPECT_TRUE(state.cameras[1].has_value());
}

// Record by record, as a replay that looked at nothing ahead would apply them.
PlaybackState applied_one_by_one(const RecordingFile& file) {
  PlaybackState state;
  for (size_t i = 1; i < file.index.size(); ++i) {
    if (is_replayed_kind(file.index[i].kind)) apply_replayed_event(state, *read_record(file, i));
  }
  return state;
}

// Within one step only the last change of size is made; what it ends with is what applying every
// record would show.
TEST(PlaybackSeek, OneStepMakesOnlyItsLastSizeChange) {
  TempDir dir("vantoria-rec");
  const wire::ScreenInfo tall{64, 128, 64};
  const wire::ScreenInfo refused[] = {{0, 64, 64}, {16385, 64, 64}, {64, 16385, 64}};
  struct Case {
    const char* name;
    Records body;
    std::optional<size_t> last_resize;  // index position: the header is 0
  };
  const Case cases[] = {
      {"alternating", {{0, RecScreen{kScreen}}, {0, tile(0, 1)}, {0, RecScreen{tall}}, {0, tile(0, 2)},
                       {0, RecScreen{kScreen}}, {0, tile(64, 3)}, {0, RecFrameEnd{}}}, 5},
      {"same size again", {{0, RecScreen{kScreen}}, {0, tile(0, 1)}, {0, RecScreen{kScreen}}, {0, tile(64, 2)}}, 1},
      {"refused sizes", {{0, RecScreen{kScreen}}, {0, tile(0, 1)}, {0, RecScreen{refused[0]}},
                         {0, RecScreen{refused[1]}}, {0, RecScreen{refused[2]}}, {0, tile(64, 2)}}, 1},
      {"no size", {{0, tile(0, 1)}, {0, RecFrameEnd{}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    Records records = {{0, kHeader}};
    records.insert(records.end(), c.body.begin(), c.body.end());
    write_raw_recording(dir / c.name, records);
    const RecordingFile file = open(dir / c.name);
    EXPECT_EQ(due_records(file, 1, 0, std::nullopt).last_resize, c.last_resize) << c.name;
    PlaybackState stepped;
    ASSERT_TRUE(replay_until(stepped, file, 0).ok()) << c.name;
    const PlaybackState expected = applied_one_by_one(file);
    ASSERT_EQ(stepped.canvas.frame.has_value(), expected.canvas.frame.has_value()) << c.name;
    if (expected.canvas.frame) {
      EXPECT_EQ(stepped.canvas.frame->width, expected.canvas.frame->width) << c.name;
      EXPECT_EQ(stepped.canvas.frame->data, expected.canvas.frame->data) << c.name;
    }
    EXPECT_EQ(stepped.frames, expected.frames) << c.name;
  }
  // A size the picture already has is no change.
  write_raw_recording(dir / "kept", Records{{0, kHeader}, {0, RecScreen{kScreen}}, {0, tile(0, 1)}});
  EXPECT_EQ(due_records(open(dir / "kept"), 1, 0, kScreen).last_resize, std::nullopt);
}

TEST(PlaybackSeek, AnUnreadableRecordEndsTheSeekWithItsError) {
  TempDir dir("vantoria-rec");
  const auto path = dir / "bad.tzrec";
  write_raw_recording(path, Records{{0, kHeader}, {0, RecScreen{kScreen}}, {10, both_tiles(9)}});
  // A frame end whose payload is not one.
  std::ofstream(path, std::ios::binary | std::ios::app).write("\x01\x00\x00\x00\x03\x14\0\0\0\0\0\0\0\x7f", 14);
  const RecordingFile file = open(path);
  ASSERT_EQ(file.index.size(), 4u);
  PlaybackState state;
  state.position_ms = 7;
  auto sought = seek_playback(state, file, 100);
  ASSERT_FALSE(sought.ok());
  EXPECT_TRUE(sought.error().is(CoreError::Kind::Malformed));
  EXPECT_EQ(state.position_ms, 0u);  // reset, and not moved on
  EXPECT_EQ(blue_at(state, 0), 9);   // what came before stays applied
}

}  // namespace
}  // namespace vantoria_core::recording
