#include "app/player/player_state.h"

#include <algorithm>
#include <mutex>

#include "core/media/adpcm.h"

namespace vantoria_app::player {

namespace recording = vantoria_core::recording;
namespace media = vantoria_core::media;
using recording::RecKind;

namespace {

bool is_audio_kind(RecKind kind) {
  return kind == RecKind::TechnicianAudio || kind == RecKind::ClientAudio;
}

void feed_audio(PlayerState& state, const recording::RecAudio& audio) {
  if (audio.chunk.data.size() > media::kAdpcmMaxBlockBytes) return;
  auto samples = media::adpcm_decode(audio.chunk.data, media::kAdpcmDecodeLimit);
  if (!samples.ok()) return;
  const size_t side = audio.side == recording::RecSide::Client ? 1 : 0;
  std::lock_guard<std::mutex> guard(state.mixer->lock);
  if (side < state.mixer->sources.size()) media::mixer_push(state.mixer->sources[side], *samples);
}

// The records due by `pos`, in index order. False when one could not be read: playback pauses
// there and that record is not tried again.
bool apply_due_records(PlayerState& state, uint64_t pos, PlayerInstant now) {
  const bool audible = audio_audible(state.clock);
  auto replayed = recording::replay_until(state.playback, *state.recording, pos,
                                          [&](const recording::RecAudio& audio) {
                                            if (audible) feed_audio(state, audio);  // else never caught up
                                          });
  if (replayed.ok()) return true;
  state.status_line = StatusLine{false, "erro na gravação: " + vantoria_core::core_error_display(replayed.error())};
  state.clock.playing = false;
  reanchor(state.clock, pos, now);
  return false;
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
  return state;
}

uint64_t duration_of(const PlayerState& state) { return state.recording->duration_ms; }

uint64_t player_position(const PlayerState& state, PlayerInstant now) {
  return clock_position(state.clock, duration_of(state), now);
}

void player_seek(PlayerState& state, uint64_t target, PlayerInstant now) {
  reanchor(state.clock, std::min(target, duration_of(state)), now);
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
}

uint64_t advance_player(PlayerState& state, PlayerInstant now) {
  const uint64_t pos = player_position(state, now);
  if (pos < state.playback.position_ms) {
    player_seek(state, pos, now);
    return pos;
  }
  if (!apply_due_records(state, pos, now)) return pos;
  if (state.clock.playing && pos >= duration_of(state)) {
    state.clock.playing = false;
    reanchor(state.clock, duration_of(state), now);
  }
  return pos;
}

void toggle_playing(PlayerState& state, PlayerInstant now) {
  set_playing(state.clock, !state.clock.playing, duration_of(state), now);
}

void press_play_button(PlayerState& state, PlayerInstant now) {
  const uint64_t pos = player_position(state, now);
  state.clock.playing = !state.clock.playing;
  if (pos < duration_of(state)) {
    reanchor(state.clock, pos, now);
  } else {
    reanchor(state.clock, 0, now);
    player_seek(state, 0, now);
  }
}

void choose_speed(PlayerState& state, float speed, PlayerInstant now) {
  set_speed(state.clock, speed, duration_of(state), now);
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
