#pragma once
// Call audio between the devices and the network: the microphone's samples (any rate, any
// channel count) become 40 ms IMA ADPCM blocks at 16000 Hz mono, and the mixer's 16000 Hz
// samples become what the speaker plays at its own rate.

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "core/bytes.h"
#include "core/media/adpcm.h"
#include "core/media/audio.h"

namespace vantoria_core::media {

inline constexpr uint32_t kCallAudioRate = 16000;
inline constexpr size_t kCallBlockSamples = 640;  // 40 ms

// The state of one microphone stream, made at its first callback.
struct CaptureConverter {
  uint32_t channels = 1;
  uint32_t window_len = 1;  // moving-average length: rate / 16000, at least 1
  std::deque<float> window;
  float sum = 0.0f;  // running sum of `window`, never recomputed
  double step = 1.0;  // device samples per 16 kHz sample
  double pos = 0.0;   // of the next 16 kHz sample, from the previous device sample
  float prev = 0.0f;
  bool started = false;
  std::vector<float> out16k;  // not yet cut into blocks
  std::vector<float> mono;    // scratch
  AdpcmState adpcm;
  uint32_t seq = 0;    // of the last block made
  float level = 0.0f;  // peak of the last finished block
};

CaptureConverter new_capture_converter(uint32_t rate, uint16_t channels);

// Appends the 16 kHz samples that these device-rate mono samples produce.
void capture_resample(CaptureConverter& converter, std::span<const float> mono, std::vector<float>& out16k);

struct CapturedBlock {
  uint32_t seq = 0;
  Bytes block;  // one 640-sample IMA ADPCM block (326 bytes)
};

// One microphone callback: mixes to mono, converts the rate and codes every 640 samples that are
// complete; `level` then holds the last finished block's peak.
std::vector<CapturedBlock> capture_blocks(CaptureConverter& converter, std::span<const float> samples);

// Full scale -1.0 gives -32767; NaN gives 0.
int16_t sample_to_pcm16(float sample);

// The state of one speaker stream over a mixer, set up at its first callback.
struct SpeakerFeed {
  explicit SpeakerFeed(std::shared_ptr<AudioMixer> m) : mixer(std::move(m)) {}

  std::shared_ptr<AudioMixer> mixer;
  std::vector<float> buffer;  // 16 kHz samples pulled and not yet played past
  uint32_t channels = 0;      // 0 until the first callback
  double pos = 0.0;
  double step = 1.0;  // 16000 / rate
  uint32_t rate = 1;
};

// Fills every whole frame of `out` (interleaved), each channel with the same value, pulling from
// the mixer only what this buffer needs.
void fill_speaker_from_mixer(SpeakerFeed& feed, std::span<float> out, uint32_t rate, uint16_t channels);

}  // namespace vantoria_core::media
