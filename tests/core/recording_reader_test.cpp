#include "core/recording/reader.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/media/adpcm.h"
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

RecTiles two_tiles(uint8_t shade) {
  wire::EncodedTile left{{0, 0, 64, 64}, wire::TileEncoding::Raw, Bytes(64 * 64 * 4, shade)};
  wire::EncodedTile right{{64, 0, 64, 64}, wire::TileEncoding::Raw, Bytes(64 * 64 * 4, shade)};
  return RecTiles{{left, right}};
}

std::vector<RecKind> kinds_of(const RecordingFile& file) {
  std::vector<RecKind> kinds;
  for (const auto& entry : file.index) kinds.push_back(entry.kind);
  return kinds;
}

void append_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes raw_header(uint32_t length, uint8_t kind, uint64_t timestamp) {
  Bytes out(13);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(length >> (8 * i));
  out[4] = kind;
  for (int i = 0; i < 8; ++i) out[5 + i] = static_cast<uint8_t>(timestamp >> (8 * i));
  return out;
}

TEST(RecordingReader, IndexesTheFixtureAsItWasWritten) {
  TempDir dir("vantoria-rec");
  const auto fixture = vantoria_test::write_recording_fixture(dir / "f.tzrec");
  auto opened = open_recording_file(fixture.path);
  ASSERT_TRUE(opened.ok()) << core_error_display(opened.error());
  const RecordingFile& file = *opened;

  EXPECT_EQ(kinds_of(file), fixture.kinds);
  EXPECT_FALSE(file.interrupted);
  EXPECT_EQ(file.header.peer, "123 456 789");
  EXPECT_EQ(file.header.version, "0.1.0");
  EXPECT_EQ(file.duration_ms, fixture.summary.duration_ms);

  ASSERT_EQ(file.key_frames.size(), fixture.key_frames);
  for (const KeyFrameEntry& key : file.key_frames) {
    const RecordIndexEntry& target = file.index[key.record];
    EXPECT_EQ(target.kind, RecKind::Tiles);
    EXPECT_EQ(key.timestamp_ms, target.timestamp_ms);
    EXPECT_EQ(key.screen, (wire::ScreenInfo{320, 200, 64}));
    // Every key-frame offset is the header of a tiles record.
    std::ifstream in(fixture.path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(target.offset));
    uint8_t header[13];
    in.read(reinterpret_cast<char*>(header), 13);
    EXPECT_EQ(header[4], static_cast<uint8_t>(RecKind::Tiles));
  }

  ASSERT_EQ(file.conversation.size(), fixture.chats.size());
  for (size_t i = 0; i < fixture.chats.size(); ++i) {
    EXPECT_EQ(file.conversation[i].text, fixture.chats[i].text);
    EXPECT_EQ(file.conversation[i].sender, fixture.chats[i].sender);
    EXPECT_EQ(file.conversation[i].time_ms, file.header.started_at_ms + file.conversation[i].timestamp_ms);
  }
}

TEST(RecordingReader, TheRecordedToneAndCamerasDecode) {
  TempDir dir("vantoria-rec");
  const auto fixture = vantoria_test::write_recording_fixture(dir / "f.tzrec");
  const RecordingFile file = std::move(open_recording_file(fixture.path)).value();
  std::vector<int16_t> technician;
  size_t pictures = 0;
  for (size_t i = 0; i < file.index.size(); ++i) {
    const RecKind kind = file.index[i].kind;
    if (kind == RecKind::TechnicianAudio) {
      auto event = read_record(file, i);
      ASSERT_TRUE(event.ok());
      auto samples = media::adpcm_decode(std::get<RecAudio>(*event).chunk.data, media::kAdpcmDecodeLimit);
      ASSERT_TRUE(samples.ok());
      technician.insert(technician.end(), samples->begin(), samples->end());
    }
    if (kind == RecKind::TechnicianCamera || kind == RecKind::ClientCamera) {
      auto event = read_record(file, i);
      ASSERT_TRUE(event.ok());
      auto picture = media::decode_video_frame(std::get<RecCamera>(*event).frame);
      ASSERT_TRUE(picture.ok());
      EXPECT_EQ(picture->width, 320u);
      ++pictures;
    }
  }
  EXPECT_EQ(pictures, 12u);  // both sides every fourth of 24 frames
  // 24 blocks of 40 ms: 0.96 s of a 440 Hz tone crosses zero upwards about 422 times.
  ASSERT_EQ(technician.size(), 24u * 640);
  size_t rising = 0;
  for (size_t i = 1; i < technician.size(); ++i) rising += technician[i - 1] < 0 && technician[i] >= 0;
  EXPECT_NEAR(static_cast<double>(rising), 440 * 0.96, 3);
}

TEST(RecordingReader, AFileCutShortOpensUpToItsLastWholeRecord) {
  TempDir dir("vantoria-rec");
  const auto fixture = vantoria_test::write_recording_fixture(dir / "cut.tzrec");
  std::filesystem::resize_file(fixture.path, std::filesystem::file_size(fixture.path) - 5);
  auto opened = open_recording_file(fixture.path);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->interrupted);
  auto expected = fixture.kinds;
  expected.pop_back();  // the end mark was torn
  EXPECT_EQ(kinds_of(*opened), expected);
  EXPECT_EQ(opened->key_frames.size(), fixture.key_frames);
}

TEST(RecordingReader, RefusesWhatIsNotARecording) {
  TempDir dir("vantoria-rec");
  const Bytes magic(kRecordingMagic.begin(), kRecordingMagic.end());
  struct Case {
    const char* name;
    Bytes bytes;
    std::string text;
  };
  Bytes newer = magic;
  newer[5] = 2;
  const Bytes chat_first = *encode_record(0, RecChat{0, "oi"});
  Bytes only_chat = magic;
  only_chat.insert(only_chat.end(), chat_first.begin(), chat_first.end());
  const std::vector<Case> cases = {
      {"empty", {}, "não é uma gravação do Kelvano"},
      {"seven bytes", Bytes(magic.begin(), magic.begin() + 7), "não é uma gravação do Kelvano"},
      {"another version", newer, "não é uma gravação do Kelvano (ou é de uma versão mais nova)"},
      {"a text file", Bytes(40, 'x'), "não é uma gravação do Kelvano (ou é de uma versão mais nova)"},
      {"only the magic", magic, "gravação vazia ou corrompida"},
      {"a chat line first", only_chat, "gravação vazia ou corrompida"},
  };
  for (const Case& c : cases) {
    const auto path = dir / (std::string(c.name) + ".tzrec");
    append_bytes(path, c.bytes);
    auto opened = open_recording_file(path);
    ASSERT_FALSE(opened.ok()) << c.name;
    EXPECT_TRUE(opened.error().is(CoreError::Kind::Files)) << c.name;
    EXPECT_EQ(core_error_display(opened.error()), c.text) << c.name;
  }

  auto missing = open_recording_file(dir / "missing.tzrec");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(core_error_display(missing.error()),
            (dir / "missing.tzrec").string() + ": No such file or directory (os error 2)");

  // A first record of kind 0 whose payload is not a header.
  const auto bad_header = dir / "bad-header.tzrec";
  append_bytes(bad_header, magic);
  append_bytes(bad_header, raw_header(1, 0, 0));
  append_bytes(bad_header, {9});
  auto malformed = open_recording_file(bad_header);
  ASSERT_FALSE(malformed.ok());
  EXPECT_TRUE(malformed.error().is(CoreError::Kind::Malformed));
}

TEST(RecordingReader, TheWalkStopsAtAnInvalidHeaderAndKeepsWhatCameBefore) {
  struct Case {
    const char* name;
    Bytes tail;
  };
  const Case cases[] = {
      {"kind 12", raw_header(1, 12, 10)},
      {"length 4,194,305", raw_header(4'194'305, 2, 10)},
      {"a payload cut short", [] { Bytes b = raw_header(100, 8, 10); b.resize(13 + 50, 'a'); return b; }()},
      {"a header cut short", Bytes{1, 0, 0}},
  };
  for (const Case& c : cases) {
    TempDir dir("vantoria-rec");
    const auto path = dir / "r.tzrec";
    write_raw_recording(path, Records{{0, kHeader}, {500, RecNotice{"antes"}}});
    append_bytes(path, c.tail);
    append_bytes(path, *encode_record(900, RecEnd{}));  // beyond the damage: never seen
    auto opened = open_recording_file(path);
    ASSERT_TRUE(opened.ok()) << c.name;
    EXPECT_EQ(kinds_of(*opened), (std::vector<RecKind>{RecKind::Header, RecKind::Notice})) << c.name;
    EXPECT_TRUE(opened->interrupted) << c.name;
    EXPECT_EQ(opened->duration_ms, 500u) << c.name;
  }
}

TEST(RecordingReader, SeekPointsConversationDurationAndTheEndMark) {
  TempDir dir("vantoria-rec");
  const auto path = dir / "r.tzrec";
  const uint64_t tiles_offset = 8 + encode_record(0, kHeader)->size() + encode_record(0, RecScreen{kScreen})->size();
  write_raw_recording(path, Records{
      {0, kHeader},
      {0, RecScreen{kScreen}},
      {1000, two_tiles(1)},
      {1040, RecFrameEnd{}},
      {1040, RecKeyFrame{tiles_offset, kScreen}},
      {1041, RecKeyFrame{tiles_offset + 1, kScreen}},  // points inside a record: ignored
      {1042, RecKeyFrame{8, kScreen}},                 // points at the header: kept as it is
      {65'000, RecChat{kSenderClient, "olá"}},
      {70'000, RecEnd{}},
      {64'000, RecChat{kSenderSystem, "depois do fim"}},  // stored later, stamped earlier
  });
  auto opened = open_recording_file(path);
  ASSERT_TRUE(opened.ok());
  const RecordingFile& file = *opened;
  EXPECT_FALSE(file.interrupted);
  EXPECT_EQ(file.index.size(), 10u);
  EXPECT_EQ(file.duration_ms, 70'000u);

  ASSERT_EQ(file.key_frames.size(), 2u);
  EXPECT_EQ(file.key_frames[0].timestamp_ms, 1000u);
  EXPECT_EQ(file.key_frames[0].record, 2u);
  EXPECT_EQ(file.key_frames[1].record, 0u);

  ASSERT_EQ(file.conversation.size(), 2u);
  EXPECT_EQ(file.conversation[0].text, "olá");
  EXPECT_EQ(file.conversation[0].timestamp_ms, 65'000u);
  EXPECT_EQ(file.conversation[0].time_ms, 1'700'000'065'000u);
  EXPECT_EQ(file.conversation[1].sender, kSenderSystem);
}

TEST(RecordingReader, ReadsRecordsByPositionFromSeveralThreads) {
  TempDir dir("vantoria-rec");
  const auto path = dir / "r.tzrec";
  const Records records = {{0, kHeader}, {1, RecScreen{kScreen}}, {2, two_tiles(7)}, {3, RecFrameEnd{}},
                           {4, RecNotice{"aviso"}}};
  write_raw_recording(path, records);
  append_bytes(path, raw_header(1, 3, 5));
  append_bytes(path, {0x7F});  // a kind that decodes to nothing
  auto opened = open_recording_file(path);
  ASSERT_TRUE(opened.ok());

  std::vector<std::thread> readers;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        for (size_t i = 0; i < records.size(); ++i) {
          auto event = read_record(*opened, i);
          if (!event.ok() || *event != records[i].second) mismatches++;
        }
      }
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_TRUE(read_record(*opened, 5).error().is(CoreError::Kind::Malformed));
  EXPECT_TRUE(read_record(*opened, 6).error().is(CoreError::Kind::Malformed));
}

}  // namespace
}  // namespace vantoria_core::recording
