#pragma once
// Received call audio between its decoder and the speaker: one queue of 16000 Hz samples per
// voice, summed when the speaker asks. A voice holds back its first 100 ms, and again whenever
// it runs dry, so network jitter does not stutter; it drops old audio when it falls far behind,
// so delay does not build up.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

namespace vantoria_core::media {

inline constexpr size_t kMixerStartSamples = 1600;    // 100 ms held back before playing
inline constexpr size_t kMixerOverrunSamples = 6400;  // 400 ms: beyond this a voice is cut...
inline constexpr size_t kMixerTrimmedSamples = 2400;  // ...back to its newest 150 ms

struct MixerSource {
  std::deque<float> queue;  // samples in [-1, 1), oldest first
  bool buffering = true;    // contributes nothing until it holds kMixerStartSamples
};

// The call's mixer has one source (the peer's voice); the player's two, indexed by the
// recorded side (0 technician, 1 client). Every push, pull and clear runs under `lock`, which
// the feeder and the speaker callback share.
struct AudioMixer {
  explicit AudioMixer(size_t source_count) : sources(source_count) {}

  std::mutex lock;
  std::vector<MixerSource> sources;  // fixed at creation
};

// The caller holds the mixer's lock for each of these.

// Appends the samples as s / 32768; a queue then above 6400 samples keeps its newest 2400.
void mixer_push(MixerSource& source, std::span<const int16_t> samples);

// Fills `out` with the sum of the playing sources, clamped to [-1, 1]. A buffering source
// starts playing once it holds 1600 samples; a source that runs dry mid-pull gives silence for
// the rest of the pull and goes back to buffering.
void mix_sources(AudioMixer& mixer, std::span<float> out);

// Empties every queue and sets every source buffering.
void clear_mixer(AudioMixer& mixer);

}  // namespace vantoria_core::media
