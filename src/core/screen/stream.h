#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/error/result.h"
#include "core/screen/frame.h"
#include "core/screen/tiles.h"
#include "core/sync/queue.h"
#include "core/wire/message.h"

namespace vantoria_core::screen::stream {

// From the session loop: the technician acknowledged frame `seq` (FrameAck).
struct Acked {
  uint64_t seq = 0;
  bool operator==(const Acked&) const = default;
};
// From the session loop: the technician asked for the whole picture (RequestFull).
struct FullFrame {
  bool operator==(const FullFrame&) const = default;
};
using StreamCommand = std::variant<Acked, FullFrame>;

constexpr uint64_t kDefaultBatchBudget = 262144;

struct StreamSettings {
  uint64_t batch_budget = kDefaultBatchBudget;  // most tile data bytes in one TileBatch
  bool allow_lossy = true;
  std::unique_ptr<CaptureBackend> backend;
  sync::Sender<wire::Message> outgoing;     // the session's outgoing queue
  sync::Receiver<StreamCommand> control;    // commands from the session loop
};

// Streams the screen of one session: starts the back end, then for each frame it may send
// (one in flight: the next waits for the acknowledgement of the last) queues ScreenInfo when the
// size is new, the changed tiles as TileBatch messages and FrameEnd. Ends with success when
// `control` closes or the source closes the slot; with the back end's error when it cannot
// start; with Closed when the outgoing queue's receiver is gone; with Capture when encoding
// fails. On every way out after a start it closes the slot and stops the capture, also when the
// coroutine is destroyed unfinished.
asio::awaitable<Status> screen_stream_task(StreamSettings settings);

struct EncodedFrame {
  Frame frame;  // the input frame, handed back to become the base of the next comparison
  std::vector<EncodedTile> tiles;  // in grid order
  bool size_changed = false;
  std::optional<Frame> spent;  // the previous frame, done with: it goes back to the source
};

// The per-frame job (run off the async threads): the whole grid when there is no previous frame
// of the same size or a full frame is requested, otherwise the changed tiles; encoded in
// parallel. `changed` (where `frame` may differ from `previous`) narrows the comparison.
EncodedFrame encode_frame_blocking(Frame frame, std::optional<Frame> previous,
                                   bool full_requested, bool allow_lossy,
                                   ChangedAreas changed = std::nullopt);

}  // namespace vantoria_core::screen::stream
