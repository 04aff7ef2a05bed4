#pragma once
// The recording's sound, fed to the player's mixer as it comes due: by the window's frames, and
// between them by a thread of its own, so that sound never needs a frame drawn. It keeps its own
// place in the recording and its own copy of the window's clock, which the window hands over at
// every change (play, pause, speed, seek).

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/player/player_clock.h"
#include "core/media/audio.h"
#include "core/recording/reader.h"

namespace vantoria_app::player {

struct AudioFeed {
  AudioFeed(std::shared_ptr<const vantoria_core::recording::RecordingFile> recording,
            std::shared_ptr<vantoria_core::media::AudioMixer> mixer, const PlayerClock& clock)
      : recording(std::move(recording)), mixer(std::move(mixer)), clock(clock) {}

  const std::shared_ptr<const vantoria_core::recording::RecordingFile> recording;
  const std::shared_ptr<vantoria_core::media::AudioMixer> mixer;  // taken after `lock`
  std::mutex lock;
  std::condition_variable changed;
  PlayerClock clock;  // the window's, as last handed over
  size_t next = 1;    // the next index entry to look at: the one after the header
  bool stop = false;
};

// Feeds the audio records due by the clock at `now`, in index order: heard at normal speed,
// passed over otherwise (and never caught up). A record that cannot be read is passed over (the
// window's replay reports it).
void feed_due_audio(AudioFeed& feed, PlayerInstant now);

// The window's clock changed at `now`: what was due under the old clock is dealt with first, then
// the new one is followed, from index entry `next` when given (after a seek).
void follow_clock(AudioFeed& feed, const PlayerClock& clock, PlayerInstant now,
                  std::optional<size_t> next = std::nullopt);

// The thread that feeds between frames: it sleeps until the next audio record is due, or until
// the clock changes.
class AudioFeeder {
 public:
  explicit AudioFeeder(std::shared_ptr<AudioFeed> feed);
  ~AudioFeeder();  // stops the thread and waits for it (it holds the lock only briefly)
  AudioFeeder(const AudioFeeder&) = delete;
  AudioFeeder& operator=(const AudioFeeder&) = delete;

 private:
  std::shared_ptr<AudioFeed> feed_;
  std::thread thread_;
};

}  // namespace vantoria_app::player
