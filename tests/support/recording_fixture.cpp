#include "support/recording_fixture.h"

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "core/media/video.h"
#include "core/recording/file_io.h"
#include "core/screen/canvas.h"
#include "core/screen/synthetic.h"
#include "core/screen/tiles.h"

namespace vantoria_test {

using namespace vantoria_core;
using namespace vantoria_core::recording;

namespace {

constexpr uint32_t kSampleRate = 16000;
constexpr size_t kBlockSamples = 640;

// What the fixture hands to the writer, and what it expects the file to hold in consequence.
class FixtureRecorder {
 public:
  FixtureRecorder(RecordingWriter& writer, RecordingFixture& out, wire::RecordingMode mode)
      : writer_(writer), out_(out), mode_(mode) {}

  void record(RecEvent event) {
    const RecKind kind = record_kind(event);
    const bool kept = mode_ == wire::RecordingMode::Full || !screen_or_chat(kind);
    if (const auto* chat = std::get_if<RecChat>(&event); chat && kept) out_.chats.push_back(*chat);
    EXPECT_TRUE(record_event(writer_, std::move(event)));
    if (kept) out_.kinds.push_back(kind);
  }

  // The writer's own loss path, made certain: the event meets a queue that is full.
  void record_lost(RecEvent event) {
    auto full = sync::make_channel<WriterMessage>(1);
    EXPECT_EQ(full.tx.try_send(WriterStop{}), sync::SendStatus::Sent);
    std::swap(writer_.sender, full.tx);
    EXPECT_FALSE(record_event(writer_, std::move(event)));
    std::swap(writer_.sender, full.tx);
    out_.lost += 1;
  }

  void key_frame_follows() {
    if (mode_ == wire::RecordingMode::Full) {
      out_.kinds.push_back(RecKind::KeyFrame);
      out_.key_frames += 1;
    }
  }

 private:
  static bool screen_or_chat(RecKind kind) {
    const auto k = static_cast<uint8_t>(kind);
    return k >= 1 && k <= 5;
  }

  RecordingWriter& writer_;
  RecordingFixture& out_;
  wire::RecordingMode mode_;
};

std::vector<wire::Rect> tile_row(uint32_t width, uint32_t height, uint32_t row) {
  std::vector<wire::Rect> rects;
  for (const wire::Rect& rect : screen::tile_grid(width, height)) {
    if (rect.y == row * screen::kTileSize) rects.push_back(rect);
  }
  return rects;
}

std::optional<std::string> chat_line(uint32_t frame, uint8_t& sender) {
  switch (frame) {
    case 2: sender = kSenderTechnician; return "bom dia, vou verificar a impressora";
    case 3: sender = kSenderClient; return "olá\nela parou ontem";
    case 9: sender = kSenderSystem; return "o cliente entrou na chamada";
    case 14: sender = kSenderClient; return "obrigado 🙂";
    default: return std::nullopt;
  }
}

}  // namespace

Bytes tone_block(media::AdpcmState& state, uint64_t first) {
  std::vector<int16_t> samples(kBlockSamples);
  for (size_t i = 0; i < kBlockSamples; ++i) {
    const double t = static_cast<double>(first + i) / kSampleRate;
    samples[i] = static_cast<int16_t>(std::lround(10000.0 * std::sin(2 * M_PI * 440.0 * t)));
  }
  return media::ima_adpcm_encode(state, samples);
}

screen::Frame colour_bars(uint32_t width, uint32_t height, uint32_t shift) {
  static constexpr uint8_t kBars[8][3] = {{235, 235, 235}, {16, 235, 235}, {235, 235, 16},
                                          {16, 235, 16},   {235, 16, 235}, {16, 16, 235},
                                          {235, 16, 16},   {16, 16, 16}};
  screen::Frame frame{screen::PixelBytes(screen::frame_byte_len(width, height)), width, height};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t bar = ((x + shift) % width) * 8 / width;
      uint8_t* pixel = frame.data.data() + (uint64_t{y} * width + x) * 4;
      pixel[0] = kBars[bar][0], pixel[1] = kBars[bar][1], pixel[2] = kBars[bar][2], pixel[3] = 255;
    }
  }
  return frame;
}

RecordingFixture write_recording_fixture(const std::filesystem::path& path,
                                         const RecordingFixtureOptions& options) {
  RecordingFixture out;
  out.path = path;
  const RecHeader header{1'760'000'000'000, options.mode, options.peer, kRecordingVersion};
  auto created = create_recording_writer(path, header);
  EXPECT_TRUE(created.ok()) << (created.ok() ? "" : core_error_display(created.error()));
  if (!created.ok()) return out;
  RecordingWriter& writer = **created;
  out.kinds.push_back(RecKind::Header);
  FixtureRecorder recorder(writer, out, options.mode);

  const wire::ScreenInfo info{options.width, options.height, screen::kTileSize};
  recorder.record(RecScreen{info});
  screen::ScreenCanvas expected;
  screen::configure_canvas(expected, info);

  media::AdpcmState technician_voice, client_voice;
  media::CameraFrameEncoder technician_camera, client_camera;
  auto camera_clock = media::CameraClock::now();
  const uint32_t rows = (options.height + screen::kTileSize - 1) / screen::kTileSize;
  bool send_whole = false;

  for (uint32_t n = 0; n < options.frames; ++n) {
    if (options.cameras && n % 4 == 0) {
      camera_clock += std::chrono::milliseconds(100);
      auto own = media::encode_video_frame(technician_camera, colour_bars(640, 480, n * 8), camera_clock);
      auto peer = media::encode_video_frame(client_camera, colour_bars(320, 240, n * 4), camera_clock);
      if (own) recorder.record(RecCamera{RecSide::Technician, own->message});
      if (peer) recorder.record(RecCamera{RecSide::Client, peer->message});
    }

    const screen::Frame picture = screen::synthetic_frame(options.width, options.height, n);
    const bool whole = send_whole || n % options.full_frame_every == 0;
    send_whole = false;
    const auto rects = whole ? screen::tile_grid(picture) : tile_row(options.width, options.height, n % rows);
    std::vector<wire::EncodedTile> tiles = screen::encode_tiles(picture, rects, false);
    // A whole frame travels in two batches, as a large frame does on the wire.
    std::vector<std::vector<wire::EncodedTile>> batches;
    const size_t half = whole ? tiles.size() / 2 : 0;
    if (half > 0) batches.emplace_back(tiles.begin(), tiles.begin() + static_cast<ptrdiff_t>(half));
    batches.emplace_back(tiles.begin() + static_cast<ptrdiff_t>(half), tiles.end());

    bool frame_lost = false;
    for (size_t b = 0; b < batches.size(); ++b) {
      const bool lose = options.mode == wire::RecordingMode::Full && options.lost_frame == n && b == 0;
      if (lose) {
        recorder.record_lost(RecTiles{batches[b]});
        frame_lost = true;
        continue;
      }
      (void)screen::apply_tile_batch(expected, batches[b]);
      recorder.record(RecTiles{batches[b]});
    }
    recorder.record(RecFrameEnd{});
    if (whole && !frame_lost) recorder.key_frame_follows();
    // As the recording control does: a lost screen event asks the client for a whole frame.
    if (writer.key_frame_wanted->exchange(false)) send_whole = true;

    if (options.audio) {
      const uint64_t first = uint64_t{n} * kBlockSamples;
      recorder.record(RecAudio{RecSide::Technician, {n + 1, wire::AudioCodec::ImaAdpcm16k, tone_block(technician_voice, first)}});
      recorder.record(RecAudio{RecSide::Client, {n + 1, wire::AudioCodec::ImaAdpcm16k, tone_block(client_voice, first)}});
    }
    uint8_t sender = 0;
    if (options.chat) {
      if (auto text = chat_line(n, sender)) recorder.record(RecChat{sender, *text});
    }
    std::this_thread::sleep_for(options.frame_interval);
  }
  recorder.record(RecNotice{"gravação encerrada"});

  auto summary = finish_recording_writer(writer);
  EXPECT_TRUE(summary.ok()) << (summary.ok() ? "" : core_error_display(summary.error()));
  if (summary.ok()) out.summary = *summary;
  out.kinds.push_back(RecKind::End);
  out.last_screen = std::move(*expected.frame);
  return out;
}

void write_raw_recording(const std::filesystem::path& path,
                         const std::vector<std::pair<uint64_t, RecEvent>>& records) {
  auto fd = create_new_file(path);
  ASSERT_TRUE(fd.ok()) << core_error_display(fd.error());
  BufferedFile out(std::move(fd).value(), kWriterBufferBytes);
  ASSERT_TRUE(out.write(kRecordingMagic).ok());
  for (const auto& [timestamp, event] : records) {
    auto written = write_record(out, timestamp, event);
    ASSERT_TRUE(written.ok()) << core_error_display(written.error());
  }
  ASSERT_TRUE(out.flush().ok());
}

}  // namespace vantoria_test
