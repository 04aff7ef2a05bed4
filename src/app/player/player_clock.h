#pragma once
// The player's clock and the texts and mappings its controls show: where playback is at a given
// instant, re-anchoring so the position stays continuous across pause, resume and speed changes,
// the clock texts and the timeline's seconds. Pure: every function is given `now`.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace vantoria_app::player {

using PlayerInstant = std::chrono::steady_clock::time_point;

inline constexpr std::array<float, 5> kPlayerSpeeds = {0.5f, 1.0f, 2.0f, 4.0f, 8.0f};

struct PlayerClock {
  bool playing = true;   // playback starts by itself
  float speed = 1.0f;    // one of kPlayerSpeeds
  uint64_t anchor_ms = 0;  // recording time at `start`
  PlayerInstant start{};
};

// Paused: the anchor. Playing: anchor + speed x elapsed, at most the duration; a clock that reads
// earlier than `start` counts as no time elapsed.
uint64_t clock_position(const PlayerClock& clock, uint64_t duration_ms, PlayerInstant now);

void reanchor(PlayerClock& clock, uint64_t position_ms, PlayerInstant now);

// Pause or resume in place.
void set_playing(PlayerClock& clock, bool playing, uint64_t duration_ms, PlayerInstant now);
// The new speed from the current position on.
void set_speed(PlayerClock& clock, float speed, uint64_t duration_ms, PlayerInstant now);

// Audio is played only at normal speed.
bool audio_audible(const PlayerClock& clock);

// "05:07" below an hour, "1:00:00" from one on.
std::string format_clock(uint64_t ms);
// "0.5x", "1x", "8x".
std::string speed_label(float speed);

// The timeline's range and value in seconds, and a value back to milliseconds (truncated,
// negative or NaN gives 0, too large the largest value). An empty recording still has a range.
double timeline_max_seconds(uint64_t duration_ms);
double timeline_seconds(uint64_t position_ms);
uint64_t timeline_target_ms(double seconds);

}  // namespace vantoria_app::player
