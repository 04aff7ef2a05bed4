#include "app/player/player_state.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vantoria_app::player {

namespace recording = vantoria_core::recording;
namespace media = vantoria_core::media;
using recording::RecKind;

namespace {

bool is_audio_kind(RecKind kind) {
  return kind == RecKind::TechnicianAudio || kind == RecKind::ClientAudio;
}

// The window's clock changed: the sound follows it.
void clock_changed(PlayerState& state, PlayerInstant now, std::optional<size_t> next = std::nullopt) {
  follow_clock(*state.audio, state.clock, now, next);
}

// The records due by `pos`, in index order (their sound is the feed's). False when one could not
// be read: playback pauses there and that record is not tried again.
bool apply_due_records(PlayerState& state, uint64_t pos, PlayerInstant now) {
  auto replayed = recording::replay_until(state.playback, *state.recording, pos,
                                          [](const recording::RecAudio&) {});
  if (replayed.ok()) return true;
  state.status_line = StatusLine{false, "erro na gravação: " + vantoria_core::core_error_display(replayed.error())};
  state.clock.playing = false;
  reanchor(state.clock, pos, now);
  clock_changed(state, now);
  return false;
}

// Records that change what the window shows: the screen and the cameras (the conversation is
// shown from the recording's list).
bool shown_kind(RecKind kind) {
  return kind == RecKind::Screen || kind == RecKind::Tiles || kind == RecKind::TechnicianCamera ||
         kind == RecKind::ClientCamera;
}

}  // namespace

PlayerState new_player_state(std::shared_ptr<const recording::RecordingFile> recording,
                             PlayerInstant now) {
  PlayerState state;
  state.has_audio = std::any_of(recording->index.begin(), recording->index.end(),
                                [](const auto& entry) { return is_audio_kind(entry.kind); });
  state.recording = std::move(recording);
  state.mixer = std::make_shared<media::AudioMixer>(2);
  state.clock.start = now;
  state.audio = std::make_shared<AudioFeed>(state.recording, state.mixer, state.clock);
  return state;
}

uint64_t duration_of(const PlayerState& state) { return state.recording->duration_ms; }

uint64_t player_position(const PlayerState& state, PlayerInstant now) {
  return clock_position(state.clock, duration_of(state), now);
}

void player_seek(PlayerState& state, uint64_t target, PlayerInstant now) {
  reanchor(state.clock, std::min(target, duration_of(state)), now);
  // Silent while the picture is rebuilt; the sound goes on from the new place.
  PlayerClock still = state.clock;
  still.playing = false;
  follow_clock(*state.audio, still, now);
  {
    std::lock_guard<std::mutex> guard(state.mixer->lock);
    media::clear_mixer(*state.mixer);
  }
  auto sought = recording::seek_playback(state.playback, *state.recording, state.clock.anchor_ms);
  if (!sought.ok()) {
    state.status_line =
        StatusLine{false, "erro ao pular: " + vantoria_core::core_error_display(sought.error())};
  }
  state.picture_reset = true;
  clock_changed(state, now, state.playback.next_record);
}

uint64_t advance_player(PlayerState& state, PlayerInstant now) {
  const uint64_t pos = player_position(state, now);
  if (pos < state.playback.position_ms) {
    player_seek(state, pos, now);
    return pos;
  }
  feed_due_audio(*state.audio, now);
  if (!apply_due_records(state, pos, now)) return pos;
  if (state.clock.playing && pos >= duration_of(state)) {
    state.clock.playing = false;
    reanchor(state.clock, duration_of(state), now);
    clock_changed(state, now);
  }
  return pos;
}

std::optional<PlayerInstant> next_frame_due(const PlayerState& state, PlayerInstant now) {
  if (!state.clock.playing) return std::nullopt;
  const recording::RecordingFile& file = *state.recording;
  const uint64_t pos = player_position(state, now);
  // The clock's next second, or the end.
  uint64_t due = std::min(duration_of(state), (pos / 1000 + 1) * 1000);
  uint64_t waits_for = 0;  // a record waits for every record stored before it
  for (size_t i = state.playback.next_record; i < file.index.size(); ++i) {
    waits_for = std::max(waits_for, file.index[i].timestamp_ms);
    if (waits_for >= due) break;
    if (shown_kind(file.index[i].kind)) {
      due = waits_for;
      break;
    }
  }
  for (const recording::RecordedChat& chat : file.conversation) {
    if (chat.timestamp_ms > pos && chat.timestamp_ms < due) due = chat.timestamp_ms;
  }
  if (due <= pos) due = pos + 1;
  const double ahead_ms = static_cast<double>(due - state.clock.anchor_ms);
  // A millisecond late rather than early: the position is counted in whole milliseconds.
  const auto wait = std::chrono::duration<double, std::milli>(std::ceil(ahead_ms / state.clock.speed) + 1);
  return state.clock.start + std::chrono::duration_cast<PlayerInstant::duration>(wait);
}

void toggle_playing(PlayerState& state, PlayerInstant now) {
  set_playing(state.clock, !state.clock.playing, duration_of(state), now);
  clock_changed(state, now);
}

void press_play_button(PlayerState& state, PlayerInstant now) {
  const uint64_t pos = player_position(state, now);
  state.clock.playing = !state.clock.playing;
  if (pos < duration_of(state)) {
    reanchor(state.clock, pos, now);
    clock_changed(state, now);
  } else {
    reanchor(state.clock, 0, now);
    player_seek(state, 0, now);
  }
}

void choose_speed(PlayerState& state, float speed, PlayerInstant now) {
  set_speed(state.clock, speed, duration_of(state), now);
  clock_changed(state, now);
  std::lock_guard<std::mutex> guard(state.mixer->lock);
  media::clear_mixer(*state.mixer);
}

bool space_toggle_requested(const render::UiEvents& events, bool widget_has_keyboard) {
  if (widget_has_keyboard) return false;
  return std::any_of(events.begin(), events.end(), [](const render::UiEvent& event) {
    const auto* key = std::get_if<render::KeyEvent>(&event);
    return key && key->key == render::KeyName::Space && key->pressed && !key->repeat;
  });
}

}  // namespace vantoria_app::player
