#include "core/screen/stream.h"

#include <cstdlib>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/screen/canvas.h"
#include "core/screen/synthetic.h"

namespace vantoria_core::screen::stream {
namespace {

using namespace std::chrono_literals;

// A source the test drives by hand: it publishes into the slot the stream gave it.
struct ManualSource {
  std::shared_ptr<FrameSlot> slot;
  std::atomic<int> stops{0};
};

class ManualCapture final : public CaptureBackend {
 public:
  explicit ManualCapture(std::shared_ptr<ManualSource> source) : source_(std::move(source)) {}

  Result<std::unique_ptr<CaptureHandle>> start(std::shared_ptr<FrameSlot> slot) override {
    struct Handle final : CaptureHandle {
      std::shared_ptr<ManualSource> source;
      void stop() override { ++source->stops; }
    };
    source_->slot = std::move(slot);
    auto handle = std::make_unique<Handle>();
    handle->source = source_;
    return std::unique_ptr<CaptureHandle>(std::move(handle));
  }

 private:
  std::shared_ptr<ManualSource> source_;
};

class FailingCapture final : public CaptureBackend {
 public:
  Result<std::unique_ptr<CaptureHandle>> start(std::shared_ptr<FrameSlot>) override {
    return CoreError::capture("sem tela");
  }
};

// What the stream queued for one frame.
struct SentFrame {
  std::optional<wire::ScreenInfo> info;
  std::vector<wire::TileBatch> batches;
  uint64_t end_seq = 0;

  size_t tile_count() const {
    size_t n = 0;
    for (const auto& b : batches) n += b.tiles.size();
    return n;
  }
};

// One stream on a single-threaded io_context, with the session's queues around it.
struct Harness {
  asio::io_context io;
  std::shared_ptr<ManualSource> source = std::make_shared<ManualSource>();
  sync::Sender<wire::Message> out_tx;
  sync::Receiver<wire::Message> outgoing;
  sync::Sender<StreamCommand> control;
  sync::Receiver<StreamCommand> control_rx;
  std::optional<Status> result;

  Harness() {
    auto out = sync::make_channel<wire::Message>(16);
    out_tx = std::move(out.tx);
    outgoing = std::move(out.rx);
    auto commands = sync::make_channel<StreamCommand>(64);
    control = std::move(commands.tx);
    control_rx = std::move(commands.rx);
  }

  void start(bool allow_lossy, std::unique_ptr<CaptureBackend> backend = nullptr,
             uint64_t budget = kDefaultBatchBudget) {
    StreamSettings settings;
    settings.batch_budget = budget;
    settings.allow_lossy = allow_lossy;
    settings.backend = backend ? std::move(backend) : std::make_unique<ManualCapture>(source);
    settings.outgoing = std::move(out_tx);
    settings.control = std::move(control_rx);
    asio::co_spawn(io, screen_stream_task(std::move(settings)),
                   [this](std::exception_ptr error, Status status) {
                     if (error) std::rethrow_exception(error);
                     result = std::move(status);
                   });
  }

  // Runs the test's driver next to the stream until both are done (or a minute went by).
  void run(asio::awaitable<void> driver) {
    bool driver_done = false;
    asio::co_spawn(io, std::move(driver), [&](std::exception_ptr error) {
      driver_done = true;
      if (error) std::rethrow_exception(error);
    });
    asio::steady_timer watchdog(io, 60s);
    watchdog.async_wait([this](asio::error_code ec) {
      if (!ec) {
        ADD_FAILURE() << "test did not finish";
        io.stop();
      }
    });
    while (!(driver_done && result) && !io.stopped()) io.run_one();
    // Let every handler still queued by other threads finish before the context goes away.
    watchdog.cancel();
    if (!io.stopped()) io.run();
  }

  asio::awaitable<void> until(std::function<bool()> condition) {
    asio::steady_timer timer(io);
    while (!condition()) {
      timer.expires_after(1ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }

  asio::awaitable<void> wait_started() {
    co_await until([this] { return source->slot != nullptr; });
  }

  // Waits until the stream has taken the frame that waits in the slot.
  asio::awaitable<void> wait_taken() {
    co_await until([this] {
      std::lock_guard lock(source->slot->frame_lock);
      return !source->slot->frame.has_value();
    });
  }

  void publish(Frame frame) { publish_frame(*source->slot, std::move(frame)); }

  // Everything queued for the next frame, up to its FrameEnd.
  asio::awaitable<SentFrame> next_sent() {
    SentFrame sent;
    for (;;) {
      auto message = co_await outgoing.recv();
      if (!message) throw std::runtime_error("the stream ended instead of sending a frame");
      if (auto* info = std::get_if<wire::ScreenInfo>(&*message)) {
        EXPECT_FALSE(sent.info.has_value());
        EXPECT_TRUE(sent.batches.empty()) << "ScreenInfo comes before the tiles";
        sent.info = *info;
      } else if (auto* batch = std::get_if<wire::TileBatch>(&*message)) {
        sent.batches.push_back(std::move(*batch));
      } else if (auto* end = std::get_if<wire::FrameEnd>(&*message)) {
        sent.end_seq = end->seq;
        for (const auto& b : sent.batches) EXPECT_EQ(b.seq, end->seq);
        co_return sent;
      } else {
        ADD_FAILURE() << "unexpected message " << message->index();
      }
    }
  }

  asio::awaitable<void> ack(uint64_t seq) { co_await control.send(Acked{seq}); }
};

// The receiving side's part: size the canvas and paint the tiles.
void apply(ScreenCanvas& canvas, const SentFrame& sent) {
  if (sent.info) configure_canvas(canvas, *sent.info);
  for (const auto& batch : sent.batches) {
    EXPECT_TRUE(apply_tile_batch(canvas, batch.tiles).ok());
  }
}

Frame gradient(uint32_t w, uint32_t h, uint8_t shift) {
  Frame f{PixelBytes(frame_byte_len(w, h)), w, h};
  for (size_t i = 0; i < f.data.size(); ++i) f.data[i] = static_cast<uint8_t>(i / 3 + shift);
  return f;
}

// Smooth colours with a little grain, like a photograph: zstd keeps most of it, JPEG wins.
Frame photo_like(uint32_t w, uint32_t h, uint32_t seed) {
  Frame f{PixelBytes(frame_byte_len(w, h)), w, h};
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f.data[(size_t{y} * w + x) * 4];
      const int grain = int(rng() % 13) - 6;
      p[0] = uint8_t(std::clamp(int(x * 200 / w) + 30 + grain, 0, 255));
      p[1] = uint8_t(std::clamp(int(y * 200 / h) + 30 + grain, 0, 255));
      const int diagonal = int((x + y + seed * 20) * 150 / (w + h + 60));
      p[2] = uint8_t(std::clamp(diagonal + 30 + grain, 0, 255));
      p[3] = 255;
    }
  }
  return f;
}

Frame with_pixel_changed(Frame f, uint32_t x, uint32_t y) {
  f.data[(size_t{y} * f.width + x) * 4] ^= 0xFF;
  return f;
}

TEST(ScreenStream, FirstFrameThenOnlyChangesAndANewSize) {
  Harness h;
  h.start(false);
  h.run([&]() -> asio::awaitable<void> {
    co_await h.wait_started();
    const Frame first = gradient(1280, 720, 0);
    h.publish(first);
    auto sent = co_await h.next_sent();
    EXPECT_TRUE(sent.info == (wire::ScreenInfo{1280, 720, 64}));
    EXPECT_EQ(sent.end_seq, 1u);
    EXPECT_EQ(sent.tile_count(), 240u);
    co_await h.ack(1);

    // An identical frame sends nothing and keeps seq; the next change goes out as seq 2.
    h.publish(first);
    co_await h.wait_taken();
    h.publish(with_pixel_changed(first, 130, 70));
    auto change = co_await h.next_sent();
    EXPECT_FALSE(change.info.has_value());
    EXPECT_EQ(change.end_seq, 2u);
    EXPECT_EQ(change.tile_count(), 1u);
    if (change.tile_count() == 1) {
      EXPECT_EQ(change.batches[0].tiles[0].rect, (Rect{128, 64, 64, 64}));
    }
    co_await h.ack(2);

    h.publish(gradient(1920, 1080, 3));
    auto resized = co_await h.next_sent();
    EXPECT_TRUE(resized.info == (wire::ScreenInfo{1920, 1080, 64}));
    EXPECT_EQ(resized.end_seq, 3u);
    EXPECT_EQ(resized.tile_count(), 510u);
    h.control.reset();
  }());
  ASSERT_TRUE(h.result && h.result->ok());
  EXPECT_EQ(h.source->stops, 1);
  EXPECT_TRUE(slot_closed(*h.source->slot));
}

// The whole road in one process: synthetic source, stream, canvas, acknowledgements. Lossless:
// after every frame the canvas is exactly one of the source's frames, and at the end the last.
TEST(ScreenStream, SyntheticSourceArrivesExactlyInLosslessMode) {
  constexpr uint32_t kFrames = 6, kWidth = 640, kHeight = 400;
  auto synthetic = std::make_unique<SyntheticCapture>();
  synthetic->frame_limit = kFrames;
  synthetic->interval = 20ms;
  synthetic->width = kWidth;
  synthetic->height = kHeight;
  Harness h;
  h.start(false, std::move(synthetic));
  std::vector<uint32_t> shown;
  h.run([&]() -> asio::awaitable<void> {
    ScreenCanvas canvas;
    while (shown.empty() || shown.back() != kFrames - 1) {
      auto sent = co_await h.next_sent();
      apply(canvas, sent);
      uint32_t n = 0;
      while (n < kFrames && canvas.frame->data != synthetic_frame(kWidth, kHeight, n).data) ++n;
      EXPECT_LT(n, kFrames) << "canvas matches no source frame after seq " << sent.end_seq;
      if (!shown.empty()) {
        EXPECT_GT(n, shown.back());
      }
      shown.push_back(n);
      co_await h.ack(sent.end_seq);
    }
    h.control.reset();
  }());
  ASSERT_TRUE(h.result && h.result->ok());
  EXPECT_GE(shown.size(), 2u);
  EXPECT_EQ(shown.back(), kFrames - 1);
}

// Lossy mode on photograph-like content with edge tiles: JPEG tiles arrive and every pixel stays
// within the stated tolerance of the source.
TEST(ScreenStream, LossyFramesStayWithinTolerance) {
  constexpr int kMaxChannelError = 24;
  constexpr double kMaxMeanError = 3.0;
  Harness h;
  h.start(true);
  h.run([&]() -> asio::awaitable<void> {
    co_await h.wait_started();
    ScreenCanvas canvas;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      const Frame source = photo_like(300, 170, seed);
      h.publish(source);
      auto sent = co_await h.next_sent();
      apply(canvas, sent);
      size_t jpeg_tiles = 0;
      for (const auto& b : sent.batches) {
        for (const auto& t : b.tiles) jpeg_tiles += t.encoding == TileEncoding::Jpeg;
      }
      EXPECT_GT(jpeg_tiles, 0u);
      int worst = 0;
      uint64_t total = 0;
      for (size_t i = 0; i < source.data.size(); ++i) {
        const int diff = std::abs(int(canvas.frame->data[i]) - int(source.data[i]));
        worst = std::max(worst, diff);
        total += diff;
      }
      EXPECT_LE(worst, kMaxChannelError) << "frame " << seed;
      EXPECT_LE(double(total) / source.data.size(), kMaxMeanError) << "frame " << seed;
      co_await h.ack(sent.end_seq);
    }
    h.control.reset();
  }());
  ASSERT_TRUE(h.result && h.result->ok());
}

// A full-frame request made while a frame waits for its acknowledgement takes effect after it:
// the next frame carries every tile (same size, so no ScreenInfo) and repaints a spoiled canvas.
TEST(ScreenStream, FullFrameRequestRepaintsEverything) {
  Harness h;
  h.start(false);
  h.run([&]() -> asio::awaitable<void> {
    co_await h.wait_started();
    ScreenCanvas canvas;
    const Frame picture = gradient(200, 130, 9);
    h.publish(picture);
    auto sent = co_await h.next_sent();
    apply(canvas, sent);
    EXPECT_EQ(canvas.frame->data, picture.data);

    std::fill(canvas.frame->data.begin(), canvas.frame->data.end(), 0);
    co_await h.control.send(FullFrame{});
    h.publish(picture);  // unchanged, but wanted whole
    co_await h.ack(1);
    auto whole = co_await h.next_sent();
    EXPECT_FALSE(whole.info.has_value());
    EXPECT_EQ(whole.end_seq, 2u);
    EXPECT_EQ(whole.tile_count(), tile_grid(picture).size());
    apply(canvas, whole);
    EXPECT_EQ(canvas.frame->data, picture.data);
    h.control.reset();
  }());
  ASSERT_TRUE(h.result && h.result->ok());
}

// A receiver that never acknowledges gets exactly one frame, however many are captured; a wrong
// acknowledgement changes nothing. Once acknowledged, only the newest capture is encoded.
TEST(ScreenStream, StalledReceiverNeverGetsASecondFrame) {
  Harness h;
  h.start(false);
  h.run([&]() -> asio::awaitable<void> {
    co_await h.wait_started();
    h.publish(gradient(256, 128, 1));
    auto first = co_await h.next_sent();
    EXPECT_EQ(first.end_seq, 1u);
    for (uint8_t shift = 2; shift <= 4; ++shift) h.publish(gradient(256, 128, shift));
    co_await h.ack(5);
    co_await h.control.send(FullFrame{});
    h.control.reset();  // the session is over while frame 1 still waits
  }());
  ASSERT_TRUE(h.result && h.result->ok());
  EXPECT_EQ(h.source->stops, 1);
  auto leftover = h.outgoing.try_recv();
  ASSERT_FALSE(leftover.ok()) << "a second frame was queued";
  EXPECT_EQ(leftover.error(), sync::TryRecvError::Closed);
}

TEST(ScreenStream, AfterTheAcknowledgementOnlyTheNewestCaptureIsSent) {
  Harness h;
  h.start(false);
  h.run([&]() -> asio::awaitable<void> {
    co_await h.wait_started();
    ScreenCanvas canvas;
    h.publish(gradient(256, 128, 1));
    auto sent = co_await h.next_sent();
    apply(canvas, sent);
    for (uint8_t shift = 2; shift <= 4; ++shift) h.publish(gradient(256, 128, shift));
    co_await h.ack(1);
    auto newest = co_await h.next_sent();
    EXPECT_EQ(newest.end_seq, 2u);
    apply(canvas, newest);
    EXPECT_EQ(canvas.frame->data, gradient(256, 128, 4).data);
    h.control.reset();
  }());
  ASSERT_TRUE(h.result && h.result->ok());
}

TEST(ScreenStream, ClosedOutgoingQueueEndsWithClosedAndStopsTheCapture) {
  Harness h;
  h.start(false, nullptr, /*budget=*/1);  // one tile per batch: 50 batches fill the queue
  testing::internal::CaptureStdout();
  h.run([&]() -> asio::awaitable<void> {
    co_await h.wait_started();
    h.publish(gradient(640, 320, 1));
    auto info = co_await h.outgoing.recv();
    EXPECT_TRUE(info && std::holds_alternative<wire::ScreenInfo>(*info));
    auto batch = co_await h.outgoing.recv();
    EXPECT_TRUE(batch && std::holds_alternative<wire::TileBatch>(*batch));
    h.outgoing.reset();  // the session's sender went away mid-frame
  }());
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::HasSubstr("canal de saída fechado; encerrando transmissão de tela"));
  ASSERT_TRUE(h.result.has_value());
  ASSERT_FALSE(h.result->ok());
  EXPECT_TRUE(h.result->error().is(CoreError::Kind::Closed));
  EXPECT_EQ(h.source->stops, 1);
  EXPECT_TRUE(slot_closed(*h.source->slot));
}

TEST(ScreenStream, SourceClosingTheSlotEndsTheStream) {
  Harness h;
  h.start(false);
  h.run([&]() -> asio::awaitable<void> {
    co_await h.wait_started();
    close_slot(*h.source->slot);
    co_return;
  }());
  ASSERT_TRUE(h.result && h.result->ok());
  EXPECT_EQ(h.source->stops, 1);
}

TEST(ScreenStream, FailedStartEndsWithItsErrorAndSendsNothing) {
  Harness h;
  h.start(false, std::make_unique<FailingCapture>());
  h.run([&]() -> asio::awaitable<void> {
    auto message = co_await h.outgoing.recv();
    EXPECT_FALSE(message.has_value());
  }());
  ASSERT_TRUE(h.result.has_value());
  ASSERT_FALSE(h.result->ok());
  EXPECT_EQ(h.result->error(), CoreError::capture("sem tela"));
  EXPECT_TRUE(h.control.is_closed());
}

TEST(EncodeFrame, PicksTheTilesToSend) {
  const Frame a = gradient(130, 70, 0);
  const Frame b = with_pixel_changed(a, 100, 65);
  struct Case {
    const char* name;
    std::optional<Frame> previous;
    bool full;
    size_t tiles;
    bool size_changed;
  };
  const Case cases[] = {
      {"no previous frame", std::nullopt, false, 6, true},
      {"other size", gradient(130, 71, 0), false, 6, true},
      {"full requested", a, true, 6, false},
      {"one changed pixel", a, false, 1, false},
      {"identical", b, false, 0, false},
  };
  for (const Case& c : cases) {
    const EncodedFrame out = encode_frame_blocking(b, c.previous, c.full, false);
    EXPECT_EQ(out.tiles.size(), c.tiles) << c.name;
    EXPECT_EQ(out.size_changed, c.size_changed) << c.name;
    EXPECT_EQ(out.frame.data, b.data) << c.name;
  }
  const EncodedFrame whole = encode_frame_blocking(b, std::nullopt, false, false);
  const auto grid = tile_grid(b);
  for (size_t i = 0; i < grid.size(); ++i) EXPECT_EQ(whole.tiles[i].rect, grid[i]);
}

// Frames recorded with the areas their source drew on: encoded with the areas and without, the
// tiles and their bytes are the same.
TEST(EncodeFrame, ChangedAreasGiveTheSameTilesAsAFullComparison) {
  std::vector<std::pair<Frame, ChangedAreas>> recorded;
  Frame frame = photo_like(400, 300, 1);
  recorded.push_back({frame, std::nullopt});
  for (uint32_t n = 1; n < 8; ++n) {
    const wire::Rect area{(n * 37) % 300, (n * 23) % 200, 90, 70};
    for (uint32_t y = area.y; y < area.y + area.h; ++y) {
      for (uint32_t x = area.x; x < area.x + area.w; x += 3) frame.data[(size_t{y} * 400 + x) * 4 + 1] += uint8_t(n);
    }
    recorded.push_back({frame, std::vector<wire::Rect>{area, {0, 0, 64, 64}}});
  }
  for (bool lossy : {false, true}) {
    std::optional<Frame> previous;
    for (const auto& [picture, areas] : recorded) {
      const EncodedFrame narrowed = encode_frame_blocking(picture, previous, false, lossy, areas);
      const EncodedFrame full = encode_frame_blocking(picture, previous, false, lossy);
      EXPECT_EQ(narrowed.tiles, full.tiles);
      EXPECT_FALSE(full.tiles.empty());
      previous = picture;
    }
  }
}

}  // namespace
}  // namespace vantoria_core::screen::stream
