#include "core/recording/seek.h"

#include "core/media/video.h"

namespace vantoria_core::recording {
namespace {

// The sizes configure_canvas takes.
bool canvas_takes(const wire::ScreenInfo& info) {
  return info.width != 0 && info.width <= screen::kMaxCanvasSide && info.height != 0 &&
         info.height <= screen::kMaxCanvasSide;
}

size_t side_index(RecSide side) { return side == RecSide::Client ? 1 : 0; }

// The newest camera picture of one side stored before `before`: only the nearest record of
// that kind is tried, so a damaged one leaves the side empty.
std::optional<screen::Frame> camera_before(const RecordingFile& recording, size_t before,
                                           RecKind kind) {
  for (size_t i = before; i-- > 0;) {
    if (recording.index[i].kind != kind) continue;
    auto event = read_record(recording, i);
    if (!event.ok()) return std::nullopt;
    const auto* camera = std::get_if<RecCamera>(&*event);
    if (!camera) return std::nullopt;
    auto picture = media::decode_video_frame(camera->frame);
    if (!picture.ok()) return std::nullopt;
    return std::move(picture).value();
  }
  return std::nullopt;
}

}  // namespace

void reset_playback(PlaybackState& state) {
  const uint64_t revision = state.revision + 1;
  state = PlaybackState{};
  state.revision = revision;
}

bool is_replayed_kind(RecKind kind) {
  switch (kind) {
    case RecKind::Screen:
    case RecKind::Tiles:
    case RecKind::FrameEnd:
    case RecKind::TechnicianAudio:
    case RecKind::TechnicianCamera:
    case RecKind::ClientAudio:
    case RecKind::ClientCamera:
      return true;
    default:
      return false;
  }
}

void apply_replayed_event(PlaybackState& state, const RecEvent& event) {
  if (const auto* screen = std::get_if<RecScreen>(&event)) {
    screen::configure_canvas(state.canvas, screen->info);
  } else if (const auto* tiles = std::get_if<RecTiles>(&event)) {
    (void)screen::apply_tile_batch(state.canvas, tiles->tiles);
  } else if (std::holds_alternative<RecFrameEnd>(event)) {
    state.frames += 1;
  } else if (const auto* camera = std::get_if<RecCamera>(&event)) {
    auto picture = media::decode_video_frame(camera->frame);
    if (picture.ok()) {
      state.cameras[side_index(camera->side)] = std::move(picture).value();
      state.revision += 1;
    }
  }
}

std::optional<wire::ScreenInfo> canvas_size(const screen::ScreenCanvas& canvas) {
  if (!canvas.frame) return std::nullopt;
  return wire::ScreenInfo{canvas.frame->width, canvas.frame->height, 0};
}

DueRecords due_records(const RecordingFile& recording, size_t from, uint64_t target,
                       std::optional<wire::ScreenInfo> current) {
  DueRecords step;
  step.end = from;
  for (; step.end < recording.index.size() && recording.index[step.end].timestamp_ms <= target; ++step.end) {
    if (recording.index[step.end].kind != RecKind::Screen) continue;
    auto event = read_record(recording, step.end);
    const auto* size = event.ok() ? std::get_if<RecScreen>(&*event) : nullptr;
    if (!size || !canvas_takes(size->info)) continue;
    const uint32_t width = size->info.width, height = size->info.height;
    if (current && current->width == width && current->height == height) continue;
    current = size->info;
    step.last_resize = step.end;
  }
  return step;
}

bool superseded_in_step(const DueRecords& step, size_t position, RecKind kind) {
  return step.last_resize && position < *step.last_resize &&
         (kind == RecKind::Screen || kind == RecKind::Tiles);
}

Status replay_until(PlaybackState& state, const RecordingFile& recording, uint64_t target,
                    const ReplayAudio& audio) {
  const DueRecords step = due_records(recording, state.next_record, target, canvas_size(state.canvas));
  while (state.next_record < step.end) {
    const size_t position = state.next_record++;
    const RecKind kind = recording.index[position].kind;
    if (!is_replayed_kind(kind) || superseded_in_step(step, position, kind)) continue;
    auto event = read_record(recording, position);
    if (!event.ok()) return std::move(event).error();
    if (const auto* sound = std::get_if<RecAudio>(&*event)) {
      if (audio) audio(*sound);
    } else {
      apply_replayed_event(state, *event);
    }
  }
  state.position_ms = target;
  return {};
}

Status seek_playback(PlaybackState& state, const RecordingFile& recording, uint64_t target) {
  // A frame whose tiles began before the target but ended after it is not whole yet at the
  // target: starting from it would show the rest of the screen black.
  const KeyFrameEntry* seek_point = nullptr;
  for (auto it = recording.key_frames.rbegin(); it != recording.key_frames.rend(); ++it) {
    if (it->timestamp_ms <= target && it->complete_ms <= target) {
      seek_point = &*it;
      break;
    }
  }
  reset_playback(state);
  if (seek_point) {
    screen::configure_canvas(state.canvas, seek_point->screen);
    state.cameras[0] = camera_before(recording, seek_point->record, RecKind::TechnicianCamera);
    state.cameras[1] = camera_before(recording, seek_point->record, RecKind::ClientCamera);
    state.next_record = seek_point->record;
  }
  return replay_until(state, recording, target);
}

}  // namespace vantoria_core::recording
