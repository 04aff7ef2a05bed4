#include "core/screen/stream.h"

#include <exception>
#include <random>

#include "core/log/log.h"
#include "core/sync/blocking_pool.h"
#include "core/sync/wait.h"

namespace vantoria_core::screen::stream {
namespace {

constexpr std::string_view kTarget = "vantoria_core::screen::stream";

// Closes the slot and stops the capture on every way out, including the coroutine being
// destroyed before it finished.
struct RunningCapture {
  std::shared_ptr<FrameSlot> slot;
  std::unique_ptr<CaptureHandle> handle;

  ~RunningCapture() {
    close_slot(*slot);
    handle->stop();
  }
};

struct StreamState {
  FrameSlot* slot = nullptr;
  uint64_t seq = 0;
  std::optional<uint64_t> awaiting_ack;
  bool full_requested = true;
  std::optional<Frame> prev_frame;
};

asio::awaitable<Status> stream_send_or_stop(wire::Message message,
                                            const sync::Sender<wire::Message>& outgoing) {
  // GCC 12 miscompiles a co_await inside an if condition: keep it a statement of its own.
  const bool queued = co_await outgoing.send(std::move(message));
  if (queued) co_return Status{};
  log::warn(kTarget, "canal de saída fechado; encerrando transmissão de tela");
  co_return CoreError::closed();
}

asio::awaitable<Result<EncodedFrame>> encode_off_thread(Frame frame, std::optional<Frame> previous,
                                                        bool full_requested, bool allow_lossy,
                                                        ChangedAreas changed) {
  // The job owns its frames: a cancelled wait leaves it running to its end.
  auto job = [frame = std::move(frame), previous = std::move(previous), full_requested,
              allow_lossy, changed = std::move(changed)]() mutable {
    return encode_frame_blocking(std::move(frame), std::move(previous), full_requested,
                                 allow_lossy, std::move(changed));
  };
  std::string failure;
  try {
    EncodedFrame encoded = co_await sync::run_blocking(std::move(job));
    co_return encoded;
  } catch (const std::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;  // the task itself is cancelled
    failure = e.what();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_return CoreError::capture("codificação falhou: " + failure);
}

// Steps of one taken frame: encode, then queue ScreenInfo, the batches and FrameEnd.
// GCC 12 mishandles non-trivial temporaries inside a co_await expression (they may be freed
// twice), so every message is built in a named variable first.
asio::awaitable<Status> send_one_frame(Frame frame, ChangedAreas changed, StreamState& state,
                                       const StreamSettings& settings) {
  std::optional<Frame> previous = std::exchange(state.prev_frame, std::nullopt);
  auto encoded = co_await encode_off_thread(std::move(frame), std::move(previous),
                                            state.full_requested, settings.allow_lossy,
                                            std::move(changed));
  state.full_requested = false;
  if (!encoded) co_return std::move(encoded).error();
  EncodedFrame& job = *encoded;
  if (job.spent) recycle_frame(*state.slot, std::move(*job.spent));
  if (job.tiles.empty()) {
    state.prev_frame = std::move(job.frame);
    co_return Status{};
  }
  const uint64_t seq = ++state.seq;
  if (job.size_changed) {
    log::debug(kTarget, "tela (re)configurada",
               {{"width", job.frame.width}, {"height", job.frame.height}});
    wire::Message info = wire::ScreenInfo{job.frame.width, job.frame.height, kTileSize};
    auto sent = co_await stream_send_or_stop(std::move(info), settings.outgoing);
    if (!sent) co_return sent;
  }
  uint64_t bytes = 0;
  for (const EncodedTile& tile : job.tiles) bytes += tile.data.size();
  log::debug(kTarget, "quadro enviado",
             {{"seq", seq}, {"blocos", job.tiles.size()}, {"bytes", bytes}});
  std::vector<std::vector<EncodedTile>> batches =
      batch_tiles(std::move(job.tiles), settings.batch_budget);
  for (auto& batch : batches) {
    wire::Message message = wire::TileBatch{seq, std::move(batch)};
    auto sent = co_await stream_send_or_stop(std::move(message), settings.outgoing);
    if (!sent) co_return sent;
  }
  wire::Message end = wire::FrameEnd{seq};
  auto sent = co_await stream_send_or_stop(std::move(end), settings.outgoing);
  if (!sent) co_return sent;
  state.awaiting_ack = seq;
  state.prev_frame = std::move(job.frame);
  co_return Status{};
}

void apply_command(const StreamCommand& command, StreamState& state) {
  if (const auto* acked = std::get_if<Acked>(&command)) {
    if (state.awaiting_ack == acked->seq) state.awaiting_ack.reset();
  } else {
    state.full_requested = true;
  }
}

enum class Pass { Again, Ended };

// Takes what is ready now, command or frame, looking at the two in random order so that neither
// starves the other. Waits only when neither is ready.
asio::awaitable<Result<Pass>> stream_pass(FrameSlot& slot, StreamState& state,
                                          StreamSettings& settings, std::minstd_rand& rng) {
  const bool frame_first = (rng() & 1) != 0;
  for (int look = 0; look < 2; ++look) {
    if ((look == 0) == frame_first) {
      if (state.awaiting_ack) continue;
      if (slot_closed(slot)) co_return Pass::Ended;
      ChangedAreas changed;
      if (auto frame = try_take_frame(slot, &changed)) {
        auto sent = co_await send_one_frame(std::move(*frame), std::move(changed), state, settings);
        if (!sent) co_return std::move(sent).error();
        co_return Pass::Again;
      }
    } else {
      auto command = settings.control.try_recv();
      if (command) {
        apply_command(*command, state);
        co_return Pass::Again;
      }
      if (command.error() == sync::TryRecvError::Closed) co_return Pass::Ended;
    }
  }
  // A wake-up only says something may be ready; the next pass takes it.
  if (state.awaiting_ack) {
    co_await sync::wait_any(settings.control);
  } else {
    const size_t ready = co_await sync::wait_any(settings.control, slot);
    if (ready == 1) take_signal(slot);
  }
  co_return Pass::Again;
}

}  // namespace

EncodedFrame encode_frame_blocking(Frame frame, std::optional<Frame> previous,
                                   bool full_requested, bool allow_lossy, ChangedAreas changed) {
  EncodedFrame out;
  std::vector<Rect> rects;
  if (!previous || previous->width != frame.width || previous->height != frame.height) {
    rects = tile_grid(frame);
    out.size_changed = true;
  } else if (full_requested) {
    rects = tile_grid(frame);
  } else {
    rects = changed_tiles(&*previous, frame, changed ? &*changed : nullptr);
  }
  out.tiles = encode_tiles(frame, rects, allow_lossy);
  out.spent = std::move(previous);
  out.frame = std::move(frame);
  return out;
}

asio::awaitable<Status> screen_stream_task(StreamSettings settings) {
  auto slot = make_frame_slot();
  auto started = settings.backend->start(slot);
  settings.backend.reset();
  if (!started) co_return std::move(started).error();

  Status result;
  {
    RunningCapture capture{slot, std::move(*started)};
    StreamState state;
    state.slot = slot.get();
    std::minstd_rand rng(std::random_device{}());
    for (;;) {
      auto pass = co_await stream_pass(*slot, state, settings, rng);
      if (!pass) {
        result = std::move(pass).error();
        break;
      }
      if (*pass == Pass::Ended) break;
    }
    settings.control.reset();
    settings.outgoing.reset();
  }
  co_return result;
}

}  // namespace vantoria_core::screen::stream
