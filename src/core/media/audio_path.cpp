#include "core/media/audio_path.h"

#include <algorithm>
#include <cmath>

namespace vantoria_core::media {

CaptureConverter new_capture_converter(uint32_t rate, uint16_t channels) {
  const uint32_t r = rate == 0 ? 1 : rate;
  CaptureConverter c;
  c.channels = channels == 0 ? 1 : channels;
  c.window_len = std::max<uint32_t>(r / kCallAudioRate, 1);
  c.step = static_cast<double>(r) / kCallAudioRate;
  c.out16k.reserve(2 * kCallBlockSamples);
  return c;
}

void capture_resample(CaptureConverter& c, std::span<const float> mono, std::vector<float>& out16k) {
  for (const float x : mono) {
    float y = x;
    if (c.window_len > 1) {
      c.window.push_back(x);
      c.sum += x;
      if (c.window.size() > c.window_len) {
        c.sum -= c.window.front();
        c.window.pop_front();
      }
      y = c.sum / static_cast<float>(c.window.size());
    }
    if (!c.started) {
      out16k.push_back(y);
      c.prev = y;
      c.pos = c.step;
      c.started = true;
      continue;
    }
    while (c.pos <= 1.0) {
      out16k.push_back(c.prev + (y - c.prev) * static_cast<float>(c.pos));
      c.pos += c.step;
    }
    c.pos -= 1.0;
    c.prev = y;
  }
}

int16_t sample_to_pcm16(float sample) {
  if (std::isnan(sample)) return 0;
  const float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  return static_cast<int16_t>(std::clamp(std::trunc(scaled), -32768.0f, 32767.0f));
}

std::vector<CapturedBlock> capture_blocks(CaptureConverter& c, std::span<const float> samples) {
  c.mono.clear();
  for (size_t i = 0; i < samples.size(); i += c.channels) {
    const size_t n = std::min<size_t>(c.channels, samples.size() - i);
    float sum = 0.0f;
    for (size_t k = 0; k < n; ++k) sum += samples[i + k];
    c.mono.push_back(sum / static_cast<float>(n));
  }
  capture_resample(c, c.mono, c.out16k);

  std::vector<CapturedBlock> blocks;
  size_t taken = 0;
  while (c.out16k.size() - taken >= kCallBlockSamples) {
    std::vector<int16_t> pcm(kCallBlockSamples);
    int32_t peak = 0;
    for (size_t i = 0; i < kCallBlockSamples; ++i) {
      pcm[i] = sample_to_pcm16(c.out16k[taken + i]);
      peak = std::max(peak, std::abs(static_cast<int32_t>(pcm[i])));
    }
    taken += kCallBlockSamples;
    c.level = static_cast<float>(peak) / 32768.0f;
    ++c.seq;
    blocks.push_back(CapturedBlock{c.seq, ima_adpcm_encode(c.adpcm, pcm)});
  }
  c.out16k.erase(c.out16k.begin(), c.out16k.begin() + static_cast<std::ptrdiff_t>(taken));
  return blocks;
}

void fill_speaker_from_mixer(SpeakerFeed& feed, std::span<float> out, uint32_t rate, uint16_t channels) {
  if (feed.channels == 0) {
    feed.channels = channels == 0 ? 1 : channels;
    feed.rate = rate == 0 ? 1 : rate;
    feed.step = static_cast<double>(kCallAudioRate) / feed.rate;
    feed.pos = 0.0;
  }
  const size_t frames = out.size() / feed.channels;
  const auto need = static_cast<size_t>(std::ceil(static_cast<double>(frames) * feed.step + feed.pos)) + 2;
  if (feed.buffer.size() < need) {
    const size_t have = feed.buffer.size();
    feed.buffer.resize(need, 0.0f);
    std::lock_guard<std::mutex> lock(feed.mixer->lock);
    mix_sources(*feed.mixer, std::span<float>(feed.buffer).subspan(have));
  }
  for (size_t f = 0; f < frames; ++f) {
    const auto k = static_cast<size_t>(std::floor(feed.pos));
    const float a = k < feed.buffer.size() ? feed.buffer[k] : 0.0f;
    const float b = k + 1 < feed.buffer.size() ? feed.buffer[k + 1] : a;
    const float v = a + (b - a) * static_cast<float>(feed.pos - static_cast<double>(k));
    std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(f * feed.channels), feed.channels, v);
    feed.pos += feed.step;
  }
  const size_t consumed = std::min(static_cast<size_t>(std::floor(feed.pos)), feed.buffer.size());
  feed.buffer.erase(feed.buffer.begin(), feed.buffer.begin() + static_cast<std::ptrdiff_t>(consumed));
  feed.pos -= static_cast<double>(consumed);
}

}  // namespace vantoria_core::media
