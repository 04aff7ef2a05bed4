#include "app/player/audio_feed.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/media/adpcm.h"

namespace vantoria_app::player {

namespace recording = vantoria_core::recording;
namespace media = vantoria_core::media;
using recording::RecKind;

namespace {

bool is_audio(RecKind kind) { return kind == RecKind::TechnicianAudio || kind == RecKind::ClientAudio; }

void push_audio(media::AudioMixer& mixer, const recording::RecAudio& audio) {
  if (audio.chunk.data.size() > media::kAdpcmMaxBlockBytes) return;
  auto samples = media::adpcm_decode(audio.chunk.data, media::kAdpcmDecodeLimit);
  if (!samples.ok()) return;
  const size_t side = audio.side == recording::RecSide::Client ? 1 : 0;
  std::lock_guard<std::mutex> guard(mixer.lock);
  if (side < mixer.sources.size()) media::mixer_push(mixer.sources[side], *samples);
}

// With the feed's lock held.
void feed_locked(AudioFeed& feed, PlayerInstant now) {
  const recording::RecordingFile& file = *feed.recording;
  const uint64_t pos = clock_position(feed.clock, file.duration_ms, now);
  const bool audible = audio_audible(feed.clock);
  // As the window's replay does, the feed waits at the first record not yet due.
  while (feed.next < file.index.size() && file.index[feed.next].timestamp_ms <= pos) {
    const size_t position = feed.next++;
    if (!audible || !is_audio(file.index[position].kind)) continue;
    auto event = recording::read_record(file, position);
    if (!event.ok()) continue;
    if (const auto* audio = std::get_if<recording::RecAudio>(&*event)) push_audio(*feed.mixer, *audio);
  }
}

// When the next audio record comes due; none when nothing is to be heard until the clock changes.
std::optional<PlayerInstant> next_audio_due(const AudioFeed& feed) {
  if (!audio_audible(feed.clock)) return std::nullopt;
  const recording::RecordingFile& file = *feed.recording;
  uint64_t due = 0;  // a record waits for every record stored before it
  for (size_t i = feed.next; i < file.index.size(); ++i) {
    due = std::max(due, file.index[i].timestamp_ms);
    if (!is_audio(file.index[i].kind)) continue;
    const double ahead_ms = due > feed.clock.anchor_ms ? static_cast<double>(due - feed.clock.anchor_ms) : 0.0;
    // A millisecond late rather than early: the position is counted in whole milliseconds.
    const auto wait = std::chrono::duration<double, std::milli>(std::ceil(ahead_ms / feed.clock.speed) + 1);
    return feed.clock.start + std::chrono::duration_cast<PlayerInstant::duration>(wait);
  }
  return std::nullopt;
}

}  // namespace

void feed_due_audio(AudioFeed& feed, PlayerInstant now) {
  std::lock_guard<std::mutex> guard(feed.lock);
  feed_locked(feed, now);
}

void follow_clock(AudioFeed& feed, const PlayerClock& clock, PlayerInstant now, std::optional<size_t> next) {
  {
    std::lock_guard<std::mutex> guard(feed.lock);
    feed_locked(feed, now);
    feed.clock = clock;
    if (next) feed.next = *next;
  }
  feed.changed.notify_all();
}

AudioFeeder::AudioFeeder(std::shared_ptr<AudioFeed> feed) : feed_(std::move(feed)) {
  // Without the thread (none could be started) the window's frames still feed the sound.
  try {
    thread_ = std::thread([feed = feed_] {
    std::unique_lock<std::mutex> lock(feed->lock);
    while (!feed->stop) {
      feed_locked(*feed, PlayerInstant::clock::now());
      if (const auto due = next_audio_due(*feed)) {
        feed->changed.wait_until(lock, *due);
      } else {
        feed->changed.wait(lock);
      }
    }
  });
  } catch (const std::system_error&) {
  }
}

AudioFeeder::~AudioFeeder() {
  {
    std::lock_guard<std::mutex> guard(feed_->lock);
    feed_->stop = true;
  }
  feed_->changed.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vantoria_app::player
