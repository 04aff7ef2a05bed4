#pragma once
// Replaying a recording into a picture: the player's state, moved to any time by starting at
// the last seek point before it (a frame that painted the whole screen), restoring the newest
// camera picture of each side from before that point, and replaying only what lies between.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/error/result.h"
#include "core/recording/reader.h"
#include "core/screen/canvas.h"

namespace vantoria_core::recording {

struct PlaybackState {
  screen::ScreenCanvas canvas;  // no picture until a screen size is known
  uint64_t frames = 0;          // frame ends applied since the last reset
  // The newest camera picture of each side, indexed by RecSide (technician first).
  std::array<std::optional<screen::Frame>, 2> cameras;
  size_t next_record = 1;  // the record after the header
  uint64_t position_ms = 0;
  // Changes whenever the camera pictures may have changed (each picture, every reset).
  uint64_t revision = 0;
};

// Back to the initial state, keeping `revision`, which grows by one.
void reset_playback(PlaybackState& state);

// Kinds that change the replayed picture, cameras or frame count (audio included: it is played
// by the player, not here). Every other kind is passed over unread.
bool is_replayed_kind(RecKind kind);

// Applies one replayed record: a screen size configures the canvas, tiles are painted (a batch
// that cannot be applied is ignored), a frame end counts, a camera picture that decodes replaces
// its side's; audio changes nothing here.
void apply_replayed_event(PlaybackState& state, const RecEvent& event);

// The records one step applies: from `from` while their time is at most `target`. Within a step
// only the last change of the screen's size counts: an earlier size would be replaced at once,
// and tiles painted before that change would be wiped by it, so neither is applied. A file
// holding size after huge size thus costs one picture per step, not one per record.
struct DueRecords {
  size_t end = 0;                     // one past the last due record
  std::optional<size_t> last_resize;  // the record giving the size the step ends with
};

// `current` is the picture's size before the step (none without a picture). Sizes a canvas
// refuses, and screen records that cannot be read, change nothing.
DueRecords due_records(const RecordingFile& recording, size_t from, uint64_t target,
                       std::optional<wire::ScreenInfo> current);

// Whether record `position` of the step is passed over: a size or tiles before its last resize.
bool superseded_in_step(const DueRecords& step, size_t position, RecKind kind);

// The picture's size, if it has one.
std::optional<wire::ScreenInfo> canvas_size(const screen::ScreenCanvas& canvas);

// Hears the audio records a replay passes (seeking passes them silently).
using ReplayAudio = std::function<void(const RecAudio&)>;

// Applies the records from `next_record` on while their time is at most `target`, then sets
// `position_ms` to `target`. A record that cannot be read ends it with that error, keeping what
// was applied and leaving `position_ms` (that record is not tried again). Records stored after
// a later-stamped one wait.
Status replay_until(PlaybackState& state, const RecordingFile& recording, uint64_t target,
                    const ReplayAudio& audio = {});

// Resets the state and rebuilds it at `target` (which the caller clamps to the duration), from
// the last seek point whose frame was whole by then.
Status seek_playback(PlaybackState& state, const RecordingFile& recording, uint64_t target);

}  // namespace vantoria_core::recording
