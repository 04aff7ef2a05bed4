#pragma once
// The player's state apart from its window: the recording, the replayed picture, the clock, the
// mixer its speaker plays and the status line; and the steps each frame and control takes on it.
// Records are applied as they become due and read one at a time: nothing is read ahead.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/player/audio_feed.h"
#include "app/player/player_clock.h"
#include "app/render/events.h"
#include "core/media/audio.h"
#include "core/recording/reader.h"
#include "core/recording/seek.h"

namespace vantoria_app::player {

// The last message for the user: green when ok, red otherwise.
struct StatusLine {
  bool ok = false;
  std::string text;
};

struct PlayerState {
  std::shared_ptr<const vantoria_core::recording::RecordingFile> recording;
  vantoria_core::recording::PlaybackState playback;
  PlayerClock clock;
  // Index 0 the technician, 1 the client; shared with the speaker's callback.
  std::shared_ptr<vantoria_core::media::AudioMixer> mixer;
  // Feeds the sound to the mixer; follows every change of `clock`.
  std::shared_ptr<AudioFeed> audio;
  std::optional<StatusLine> status_line;
  bool has_audio = false;  // the recording holds audio records
  // Set by a seek: the window uploads the whole picture afresh.
  bool picture_reset = false;
};

PlayerState new_player_state(std::shared_ptr<const vantoria_core::recording::RecordingFile> recording,
                             PlayerInstant now);

uint64_t duration_of(const PlayerState& state);
uint64_t player_position(const PlayerState& state, PlayerInstant now);

// Rebuilds the picture at `target` (at most the duration) from the last seek point before it;
// queued audio is dropped. Playing or paused stays as it was.
void player_seek(PlayerState& state, uint64_t target, PlayerInstant now);

// One frame's playback: a position behind the replayed one is reached by seeking; otherwise the
// records due by then are applied, their sound fed to the mixer only at normal speed. A record that
// cannot be read pauses playback there. Playing stops at the end. Returns the position.
uint64_t advance_player(PlayerState& state, PlayerInstant now);

// While playing, when the window next has something new to show: the next screen or camera
// record coming due, the next conversation line, the clock's next second, or the end. None while
// paused: then only input and the window's own events draw.
std::optional<PlayerInstant> next_frame_due(const PlayerState& state, PlayerInstant now);

// The Space key: pause, or resume from where it is.
void toggle_playing(PlayerState& state, PlayerInstant now);
// The play button: as Space, except that at the end it starts over from 0.
void press_play_button(PlayerState& state, PlayerInstant now);
// A speed from the list: the position stays, queued audio is dropped.
void choose_speed(PlayerState& state, float speed, PlayerInstant now);

// Whether this frame's keys ask to toggle playback: at least one Space press (held-key repeats
// aside), and no widget holding the keyboard.
bool space_toggle_requested(const render::UiEvents& events, bool widget_has_keyboard);

}  // namespace vantoria_app::player
