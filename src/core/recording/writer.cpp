#include "core/recording/writer.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include "core/log/log.h"
#include "core/recording/file_io.h"

namespace vantoria_core::recording {
namespace {

constexpr const char* kLogTarget = "vantoria_core::recording::writer";
constexpr auto kFlushInterval = std::chrono::seconds(1);
// Beyond this many tile cells (a bogus screen size) no seek points are placed.
constexpr uint64_t kMaxCoverageCells = 1u << 20;

// Which tile cells of the screen the tiles since the last frame end have painted. A seek point
// needs every cell: a union, so a tile repainted twice never stands in for one never painted.
class FrameCoverage {
 public:
  void set_screen(const wire::ScreenInfo& info) {
    screen_ = info;
    const uint32_t side = info.tile_size;
    cols_ = side == 0 ? 0 : (uint64_t{info.width} + side - 1) / side;
    rows_ = side == 0 ? 0 : (uint64_t{info.height} + side - 1) / side;
    if (cols_ * rows_ > kMaxCoverageCells) cols_ = rows_ = 0;
    end_frame();
  }

  // `offset`: where the tiles' record starts in the file.
  void add_tiles(const std::vector<wire::EncodedTile>& tiles, uint64_t offset) {
    if (!in_frame_) frame_start_ = offset;
    in_frame_ = true;
    for (const auto& tile : tiles) mark(tile.rect);
  }

  bool in_frame() const { return in_frame_; }
  uint64_t frame_start() const { return frame_start_; }
  const std::optional<wire::ScreenInfo>& screen() const { return screen_; }
  bool complete() const {
    return in_frame_ && screen_ && cols_ * rows_ > 0 && covered_count_ == cols_ * rows_;
  }

  void end_frame() {
    in_frame_ = false;
    covered_.assign(cols_ * rows_, false);
    covered_count_ = 0;
  }

 private:
  // Marks the cells the rectangle covers whole. A tile larger than a cell (which the canvas
  // could not paint anyway) covers nothing, so a bogus rectangle costs at most four cells.
  void mark(const wire::Rect& rect) {
    if (!screen_ || cols_ == 0) return;
    const uint64_t side = screen_->tile_size;
    if (rect.w == 0 || rect.h == 0 || rect.w > side || rect.h > side) return;
    const uint64_t x0 = rect.x, x1 = x0 + rect.w, y0 = rect.y, y1 = y0 + rect.h;
    for (uint64_t row = y0 / side; row <= (y1 - 1) / side && row < rows_; ++row) {
      const uint64_t cell_y1 = std::min((row + 1) * side, uint64_t{screen_->height});
      if (y0 > row * side || y1 < cell_y1) continue;
      for (uint64_t col = x0 / side; col <= (x1 - 1) / side && col < cols_; ++col) {
        const uint64_t cell_x1 = std::min((col + 1) * side, uint64_t{screen_->width});
        if (x0 > col * side || x1 < cell_x1) continue;
        const uint64_t cell = row * cols_ + col;
        if (!covered_[cell]) {
          covered_[cell] = true;
          ++covered_count_;
        }
      }
    }
  }

  std::optional<wire::ScreenInfo> screen_;
  uint64_t cols_ = 0;
  uint64_t rows_ = 0;
  std::vector<bool> covered_;
  uint64_t covered_count_ = 0;
  bool in_frame_ = false;
  uint64_t frame_start_ = 0;
};

// The writer thread's work. On a failure the buffer is written out once more as far as it
// goes and the file is closed, without the push to the disk.
Result<WriterTotals> write_recording(sync::Receiver<WriterMessage>& queue, UniqueFd fd) {
  BufferedFile out(std::move(fd), kWriterBufferBytes);
  WriterTotals totals;
  auto fail = [&](CoreError error) -> Result<WriterTotals> {
    (void)out.flush();
    return error;
  };
  if (Status magic = out.write(kRecordingMagic); !magic.ok()) return fail(magic.error());
  totals.bytes_written = kRecordingMagic.size();
  FrameCoverage coverage;
  auto last_flush = RecordingClock::now();

  for (;;) {
    std::optional<WriterMessage> message = queue.blocking_recv();
    if (!message || std::holds_alternative<WriterStop>(*message)) break;
    WriterEvent& item = std::get<WriterEvent>(*message);
    totals.max_timestamp = std::max(totals.max_timestamp, item.timestamp_ms);

    if (const auto* screen = std::get_if<RecScreen>(&item.event)) coverage.set_screen(screen->info);
    if (const auto* tiles = std::get_if<RecTiles>(&item.event)) {
      coverage.add_tiles(tiles->tiles, totals.bytes_written);
    }
    auto size = write_record(out, item.timestamp_ms, item.event);
    if (!size.ok()) return fail(std::move(size).error());
    totals.bytes_written += *size;

    if (std::holds_alternative<RecFrameEnd>(item.event)) {
      if (coverage.complete()) {
        const RecKeyFrame key{coverage.frame_start(), *coverage.screen()};
        auto key_size = write_record(out, item.timestamp_ms, key);
        if (!key_size.ok()) return fail(std::move(key_size).error());
        totals.bytes_written += *key_size;
      }
      coverage.end_frame();
    }

    const auto now = RecordingClock::now();
    if (now - last_flush >= kFlushInterval) {
      if (Status flushed = out.flush(); !flushed.ok()) return fail(flushed.error());
      last_flush = now;
    }
  }
  if (Status synced = out.sync_to_disk(); !synced.ok()) return synced.error();
  return totals;
}

bool dropped_by_mode(wire::RecordingMode mode, RecKind kind) {
  const auto k = static_cast<uint8_t>(kind);
  return mode == wire::RecordingMode::CallOnly && k >= 1 && k <= 5;
}

bool is_screen_kind(RecKind kind) {
  return kind == RecKind::Screen || kind == RecKind::Tiles || kind == RecKind::FrameEnd;
}

}  // namespace

uint64_t recording_elapsed_ms(RecordingClock::time_point started) {
  const auto elapsed = RecordingClock::now() - started;
  if (elapsed < RecordingClock::duration::zero()) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

Result<std::unique_ptr<RecordingWriter>> create_recording_writer(const std::filesystem::path& path,
                                                                 const RecHeader& header) {
  auto fd = create_new_file(path);
  if (!fd.ok()) {
    return CoreError::files("não foi possível criar a gravação " + path.string() + ": " +
                            fd.error().io.display());
  }
  auto writer = std::make_unique<RecordingWriter>();
  auto channel = sync::make_channel<WriterMessage>(kWriterQueueCapacity);
  writer->sender = std::move(channel.tx);
  writer->path = path;
  writer->started = RecordingClock::now();
  writer->mode = header.mode;
  try {
    writer->thread = std::thread(
        [queue = std::move(channel.rx), file = std::move(fd).value(),
         outcome = writer->outcome]() mutable {
          pthread_setname_np(pthread_self(), "gravacao");
          try {
            outcome->result = write_recording(queue, std::move(file));
          } catch (const std::exception& e) {
            log::warn(kLogTarget, "falha inesperada na gravação", {{"erro", e.what()}});
          }
          // Further events count as lost from here on.
          queue.reset();
        });
  } catch (const std::system_error& e) {
    return CoreError::make_io(e.code());
  }
  record_event(*writer, header);
  return writer;
}

bool record_event(const RecordingWriter& writer, RecEvent event) {
  const RecKind kind = record_kind(event);
  if (dropped_by_mode(writer.mode, kind)) return true;
  const uint64_t timestamp = recording_elapsed_ms(writer.started);
  if (writer.sender.try_send(WriterEvent{std::move(event), timestamp}) == sync::SendStatus::Sent) {
    return true;
  }
  writer.lost->fetch_add(1, std::memory_order_relaxed);
  if (is_screen_kind(kind)) writer.key_frame_wanted->store(true);
  return false;
}

Result<RecordingSummary> finish_recording_writer(RecordingWriter& writer) {
  if (!writer.thread.joinable()) {
    return RecordingSummary{writer.path, recording_elapsed_ms(writer.started), 0,
                            writer.lost->load()};
  }
  const uint64_t timestamp = recording_elapsed_ms(writer.started);
  writer.sender.blocking_send(WriterEvent{RecEnd{}, timestamp});
  writer.sender.blocking_send(WriterStop{});
  writer.thread.join();
  const Result<WriterTotals>& result = writer.outcome->result;
  if (!result.ok()) return result.error();
  return RecordingSummary{writer.path, result->max_timestamp, result->bytes_written,
                          writer.lost->load()};
}

RecordingWriter::~RecordingWriter() {
  if (!thread.joinable()) return;
  auto summary = finish_recording_writer(*this);
  if (!summary.ok()) {
    log::warn(kLogTarget, "gravação encerrada com erro: " + core_error_display(summary.error()));
  }
}

}  // namespace vantoria_core::recording
