#include "core/media/audio.h"

#include <algorithm>

namespace vantoria_core::media {

void mixer_push(MixerSource& source, std::span<const int16_t> samples) {
  for (const int16_t sample : samples) source.queue.push_back(static_cast<float>(sample) / 32768.0f);
  if (source.queue.size() > kMixerOverrunSamples) {
    const size_t excess = source.queue.size() - kMixerTrimmedSamples;
    source.queue.erase(source.queue.begin(), source.queue.begin() + static_cast<ptrdiff_t>(excess));
  }
}

void mix_sources(AudioMixer& mixer, std::span<float> out) {
  std::fill(out.begin(), out.end(), 0.0f);
  for (MixerSource& source : mixer.sources) {
    if (source.buffering && source.queue.size() < kMixerStartSamples) continue;
    source.buffering = false;
    for (float& sample : out) {
      if (source.queue.empty()) {
        source.buffering = true;
        break;
      }
      sample += source.queue.front();
      source.queue.pop_front();
    }
  }
  for (float& sample : out) sample = std::clamp(sample, -1.0f, 1.0f);
}

void clear_mixer(AudioMixer& mixer) {
  for (MixerSource& source : mixer.sources) {
    source.queue.clear();
    source.buffering = true;
  }
}

}  // namespace vantoria_core::media
