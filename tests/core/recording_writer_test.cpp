#include "core/recording/writer.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <asio.hpp>
#include <gtest/gtest.h>

#include "support/recording_fixture.h"
#include "support/temp_dir.h"

namespace vantoria_core::recording {
namespace {

using vantoria_test::TempDir;
using wire::EncodedTile;
using wire::Rect;
using wire::ScreenInfo;

struct StoredRecord {
  uint64_t offset;
  RecKind kind;
  uint64_t timestamp_ms;
  RecEvent event;
};

Bytes file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Every whole record after the magic, decoded.
std::vector<StoredRecord> stored_records(const std::filesystem::path& path) {
  const Bytes bytes = file_bytes(path);
  std::vector<StoredRecord> records;
  EXPECT_GE(bytes.size(), 8u);
  EXPECT_TRUE(std::equal(kRecordingMagic.begin(), kRecordingMagic.end(), bytes.begin()));
  for (size_t pos = 8; pos + 13 <= bytes.size();) {
    const RecordHeader header = parse_record_header(std::span<const uint8_t, 13>(bytes.data() + pos, 13));
    if (pos + 13 + header.length > bytes.size()) break;
    auto event = decode_rec_payload(ByteView(bytes.data() + pos + 13, header.length));
    EXPECT_TRUE(event.ok()) << "record at " << pos;
    if (!event.ok()) break;
    records.push_back({pos, static_cast<RecKind>(header.kind), header.timestamp_ms, std::move(*event)});
    pos += 13 + header.length;
  }
  return records;
}

std::vector<RecKind> kinds_of(const std::vector<StoredRecord>& records) {
  std::vector<RecKind> kinds;
  for (const auto& r : records) kinds.push_back(r.kind);
  return kinds;
}

RecHeader header(wire::RecordingMode mode = wire::RecordingMode::Full) {
  return RecHeader{1'700'000'000'000, mode, "987 654 321", kRecordingVersion};
}

EncodedTile tile(uint32_t x, uint32_t y, uint32_t w = 64, uint32_t h = 64) {
  return EncodedTile{{x, y, w, h}, wire::TileEncoding::Raw, Bytes(size_t{w} * h * 4, 0x33)};
}

std::unique_ptr<RecordingWriter> start(const std::filesystem::path& path,
                                       wire::RecordingMode mode = wire::RecordingMode::Full) {
  auto writer = create_recording_writer(path, header(mode));
  EXPECT_TRUE(writer.ok());
  return writer.ok() ? std::move(writer).value() : nullptr;
}

TEST(RecordingWriter, WritesTheHeaderFirstAndTheEndMarkLast) {
  TempDir dir("vantoria-rec");
  const auto before = std::chrono::steady_clock::now();
  auto writer = start(dir / "a.tzrec");
  const auto creation = std::chrono::steady_clock::now() - before;
  record_event(*writer, RecScreen{{128, 64, 64}});
  record_event(*writer, RecChat{kSenderClient, "olá"});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  record_event(*writer, RecAudio{RecSide::Client, {1, wire::AudioCodec::ImaAdpcm16k, {1, 2}}});
  auto summary = finish_recording_writer(*writer);
  ASSERT_TRUE(summary.ok());

  const auto records = stored_records(dir / "a.tzrec");
  EXPECT_EQ(kinds_of(records), (std::vector<RecKind>{RecKind::Header, RecKind::Screen, RecKind::Chat,
                                                     RecKind::ClientAudio, RecKind::End}));
  EXPECT_EQ(std::get<RecHeader>(records[0].event), header());
  // The header is submitted while the writer is created; the audio after a 20 ms pause.
  EXPECT_LE(records[0].timestamp_ms,
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(creation).count()));
  EXPECT_GE(records[3].timestamp_ms, records[2].timestamp_ms + 20);
  for (size_t i = 1; i < records.size(); ++i) {
    EXPECT_GE(records[i].timestamp_ms, records[i - 1].timestamp_ms) << "record " << i;
  }
  EXPECT_EQ(summary->path, dir / "a.tzrec");
  EXPECT_EQ(summary->bytes_written, std::filesystem::file_size(dir / "a.tzrec"));
  EXPECT_EQ(summary->duration_ms, records.back().timestamp_ms);
  EXPECT_EQ(summary->lost_records, 0u);
}

TEST(RecordingWriter, CallOnlyKeepsNoScreenAndNoConversation) {
  TempDir dir("vantoria-rec");
  auto writer = start(dir / "call.tzrec", wire::RecordingMode::CallOnly);
  EXPECT_TRUE(record_event(*writer, RecScreen{{64, 64, 64}}));
  EXPECT_TRUE(record_event(*writer, RecTiles{{tile(0, 0)}}));
  EXPECT_TRUE(record_event(*writer, RecFrameEnd{}));
  EXPECT_TRUE(record_event(*writer, RecChat{kSenderTechnician, "oi"}));
  EXPECT_TRUE(record_event(*writer, RecCamera{RecSide::Technician, {1, 2, 2, {9}}}));
  EXPECT_TRUE(record_event(*writer, RecNotice{"gravação encerrada"}));
  auto summary = finish_recording_writer(*writer);
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(summary->lost_records, 0u);
  EXPECT_EQ(kinds_of(stored_records(dir / "call.tzrec")),
            (std::vector<RecKind>{RecKind::Header, RecKind::TechnicianCamera, RecKind::Notice,
                                  RecKind::End}));
}

TEST(RecordingWriter, PlacesSeekPointsAfterFramesThatPaintedEveryTileCell) {
  const ScreenInfo screen{128, 100, 64};  // 2 x 2 cells, the lower ones 36 rows high
  const RecEvent whole_top = RecTiles{{tile(0, 0), tile(64, 0)}};
  const RecEvent whole_bottom = RecTiles{{tile(0, 64, 64, 36), tile(64, 64, 64, 36)}};
  struct Case {
    const char* name;
    std::vector<RecEvent> events;  // after the header
    bool key_frame;
  };
  const Case cases[] = {
      {"two batches covering the screen", {RecScreen{screen}, whole_top, whole_bottom, RecFrameEnd{}}, true},
      {"one tile less", {RecScreen{screen}, whole_top, RecTiles{{tile(0, 64, 64, 36)}}, RecFrameEnd{}}, false},
      {"no screen size known", {whole_top, whole_bottom, RecFrameEnd{}}, false},
      {"a screen change before the frame end",
       {RecScreen{screen}, whole_top, whole_bottom, RecScreen{screen}, RecFrameEnd{}}, false},
      // Four tiles' worth of area, but one cell painted twice and one never: a hole.
      {"a repainted tile does not stand in for a missing one",
       {RecScreen{screen}, whole_top, RecTiles{{tile(0, 64, 64, 36), tile(0, 64, 64, 36)}}, RecFrameEnd{}}, false},
      // A lost frame end between two frames that both repainted the top half: still a half.
      {"the same half painted by two frames", {RecScreen{screen}, whole_top, whole_top, RecFrameEnd{}}, false},
      {"a frame end ends the frame", {RecScreen{screen}, whole_top, RecFrameEnd{}, whole_bottom, RecFrameEnd{}}, false},
      {"a tile larger than a cell covers nothing",
       {RecScreen{screen}, RecTiles{{tile(0, 0, 128, 100)}}, RecFrameEnd{}}, false},
  };
  for (const Case& c : cases) {
    TempDir dir("vantoria-rec");
    auto writer = start(dir / "k.tzrec");
    for (const RecEvent& event : c.events) record_event(*writer, event);
    ASSERT_TRUE(finish_recording_writer(*writer).ok()) << c.name;
    const auto records = stored_records(dir / "k.tzrec");
    std::vector<StoredRecord> key_frames;
    for (const auto& r : records) {
      if (r.kind == RecKind::KeyFrame) key_frames.push_back(r);
    }
    EXPECT_EQ(key_frames.size(), c.key_frame ? 1u : 0u) << c.name;
    if (key_frames.empty()) continue;
    const auto& key = std::get<RecKeyFrame>(key_frames[0].event);
    EXPECT_EQ(key.screen, screen) << c.name;
    // It points at the first tiles of its frame and carries the frame end's time.
    const auto first_tiles = std::find_if(records.begin(), records.end(),
                                          [&](const StoredRecord& r) { return r.offset == key.offset; });
    ASSERT_NE(first_tiles, records.end()) << c.name;
    EXPECT_EQ(first_tiles->kind, RecKind::Tiles) << c.name;
    EXPECT_NE((first_tiles - 1)->kind, RecKind::Tiles) << c.name;
    const auto key_record = std::find_if(records.begin(), records.end(),
                                         [](const StoredRecord& r) { return r.kind == RecKind::KeyFrame; });
    EXPECT_EQ((key_record - 1)->kind, RecKind::FrameEnd) << c.name;
    EXPECT_EQ((key_record - 1)->timestamp_ms, key_record->timestamp_ms) << c.name;
  }
}

TEST(RecordingWriter, CountsEventsThatMeetAFullQueue) {
  TempDir dir("vantoria-rec");
  auto writer = start(dir / "lost.tzrec");
  auto full = sync::make_channel<WriterMessage>(1);
  ASSERT_EQ(full.tx.try_send(WriterStop{}), sync::SendStatus::Sent);
  std::swap(writer->sender, full.tx);
  EXPECT_FALSE(record_event(*writer, RecChat{kSenderClient, "perdida"}));
  EXPECT_FALSE(writer->key_frame_wanted->load());
  EXPECT_FALSE(record_event(*writer, RecFrameEnd{}));
  EXPECT_TRUE(writer->key_frame_wanted->load());
  std::swap(writer->sender, full.tx);
  auto summary = finish_recording_writer(*writer);
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(summary->lost_records, 2u);
}

TEST(RecordingWriter, AFailedWriteEndsTheRecordingAndLaterEventsAreLost) {
  TempDir dir("vantoria-rec");
  auto writer = start(dir / "big.tzrec");
  record_event(*writer, RecNotice{"antes"});
  record_event(*writer, RecNotice{std::string(kMaxRecordPayload, 'x')});
  // The thread ends on the oversized record; wait until the queue refuses.
  for (int i = 0; i < 500 && !writer->sender.is_closed(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(record_event(*writer, RecNotice{"depois"}));
  auto summary = finish_recording_writer(*writer);
  ASSERT_FALSE(summary.ok());
  EXPECT_TRUE(summary.error().is(CoreError::Kind::FrameTooLarge));
  // What came before is in the file, without an end mark.
  EXPECT_EQ(kinds_of(stored_records(dir / "big.tzrec")),
            (std::vector<RecKind>{RecKind::Header, RecKind::Notice}));
  EXPECT_EQ(writer->lost->load(), 1u);
}

TEST(RecordingWriter, NeverReplacesAnExistingFile) {
  TempDir dir("vantoria-rec");
  const auto path = dir / "existing.tzrec";
  { std::ofstream(path) << "keep me"; }
  std::filesystem::create_symlink(dir / "nowhere", dir / "link.tzrec");
  for (const auto& target : {path, dir / "link.tzrec"}) {
    auto writer = create_recording_writer(target, header());
    ASSERT_FALSE(writer.ok());
    EXPECT_EQ(core_error_display(writer.error()),
              "não foi possível criar a gravação " + target.string() + ": File exists (os error 17)");
  }
  EXPECT_EQ(file_bytes(path), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(RecordingWriter, FinishingTwiceAndDroppingUnfinished) {
  TempDir dir("vantoria-rec");
  auto writer = start(dir / "twice.tzrec");
  ASSERT_TRUE(finish_recording_writer(*writer).ok());
  auto again = finish_recording_writer(*writer);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->bytes_written, 0u);
  EXPECT_EQ(again->path, dir / "twice.tzrec");

  // Within the first second, dropped without finishing: still complete on disk.
  {
    auto dropped = start(dir / "dropped.tzrec");
    record_event(*dropped, RecChat{kSenderTechnician, "até logo"});
  }
  EXPECT_EQ(kinds_of(stored_records(dir / "dropped.tzrec")),
            (std::vector<RecKind>{RecKind::Header, RecKind::Chat, RecKind::End}));
}

// A session task that owns the recording and is destroyed with its runtime, mid-session, never
// reaches its own clean-up; the writer still leaves a readable, closed file.
TEST(RecordingWriter, ARuntimeShutDownMidSessionStillClosesTheFile) {
  TempDir dir("vantoria-rec");
  {
    asio::io_context runtime;
    asio::co_spawn(
        runtime,
        [path = dir / "shutdown.tzrec"]() -> asio::awaitable<void> {
          auto writer = start(path);
          record_event(*writer, RecChat{kSenderClient, "antes do fim"});
          asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
          co_await forever.async_wait(asio::use_awaitable);
          ADD_FAILURE() << "the session was not cut short";
        },
        asio::detached);
    runtime.run_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(kinds_of(stored_records(dir / "shutdown.tzrec")),
            (std::vector<RecKind>{RecKind::Header, RecKind::Chat, RecKind::End}));
}

TEST(RecordingFixture, WritesWhatItDescribes) {
  TempDir dir("vantoria-rec");
  const auto fixture = vantoria_test::write_recording_fixture(dir / "f.tzrec");
  const auto records = stored_records(fixture.path);
  EXPECT_EQ(kinds_of(records), fixture.kinds);
  EXPECT_EQ(fixture.lost, 1u);
  EXPECT_EQ(fixture.summary.lost_records, 1u);
  EXPECT_EQ(fixture.key_frames, 4u);  // frames 0, 6 (after the loss), 8 and 16
  EXPECT_EQ(fixture.summary.bytes_written, std::filesystem::file_size(fixture.path));
}

}  // namespace
}  // namespace vantoria_core::recording
