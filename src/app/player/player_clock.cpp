#include "app/player/player_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vantoria_app::player {

namespace {

// Truncated, saturating at both ends.
uint64_t to_u64(double value) {
  if (!(value > 0)) return 0;  // negative or NaN
  if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

uint64_t clock_position(const PlayerClock& clock, uint64_t duration_ms, PlayerInstant now) {
  if (!clock.playing) return clock.anchor_ms;
  const auto elapsed = now > clock.start ? now - clock.start : PlayerInstant::duration::zero();
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const uint64_t advance = to_u64(static_cast<double>(clock.speed) * seconds * 1000.0);
  return std::min(duration_ms, saturating_add(clock.anchor_ms, advance));
}

void reanchor(PlayerClock& clock, uint64_t position_ms, PlayerInstant now) {
  clock.anchor_ms = position_ms;
  clock.start = now;
}

void set_playing(PlayerClock& clock, bool playing, uint64_t duration_ms, PlayerInstant now) {
  const uint64_t position = std::min(clock_position(clock, duration_ms, now), duration_ms);
  clock.playing = playing;
  reanchor(clock, position, now);
}

void set_speed(PlayerClock& clock, float speed, uint64_t duration_ms, PlayerInstant now) {
  const uint64_t position = std::min(clock_position(clock, duration_ms, now), duration_ms);
  clock.speed = speed;
  reanchor(clock, position, now);
}

bool audio_audible(const PlayerClock& clock) {
  return clock.playing && std::fabs(clock.speed - 1.0f) < std::numeric_limits<float>::epsilon();
}

std::string format_clock(uint64_t ms) {
  char text[32];
  const uint64_t seconds = (ms / 1000) % 60;
  if (ms < 3'600'000) {
    std::snprintf(text, sizeof text, "%02llu:%02llu", static_cast<unsigned long long>(ms / 60'000),
                  static_cast<unsigned long long>(seconds));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                  static_cast<unsigned long long>(ms / 3'600'000),
                  static_cast<unsigned long long>((ms / 60'000) % 60),
                  static_cast<unsigned long long>(seconds));
  }
  return text;
}

std::string speed_label(float speed) {
  char text[32];
  std::snprintf(text, sizeof text, "%gx", static_cast<double>(speed));
  return text;
}

double timeline_max_seconds(uint64_t duration_ms) {
  return std::max(static_cast<double>(duration_ms) / 1000.0, 0.001);
}

double timeline_seconds(uint64_t position_ms) { return static_cast<double>(position_ms) / 1000.0; }

uint64_t timeline_target_ms(double seconds) { return to_u64(seconds * 1000.0); }

}  // namespace vantoria_app::player
