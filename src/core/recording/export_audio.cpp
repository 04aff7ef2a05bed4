#include "core/recording/export_audio.h"

#include <algorithm>
#include <limits>

namespace vantoria_core::recording {

void place_export_audio(ExportAudio& audio, uint8_t side, uint64_t timestamp_ms,
                        std::span<const int16_t> samples) {
  if (side > 1) return;
  // Saturating: a damaged timestamp lands far past the window and is dropped, not wrapped.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t start = timestamp_ms > kMax / 16 ? kMax : timestamp_ms * 16;
  start = std::max({start, audio.next_start[side], audio.drained});
  const uint64_t offset = start - audio.drained;
  if (offset > kExportAudioWindow || samples.size() > kExportAudioWindow - offset) return;
  const uint64_t end = offset + samples.size();
  if (audio.window.size() < end) audio.window.resize(end, 0);
  auto at = audio.window.begin() + static_cast<std::ptrdiff_t>(offset);
  for (const int16_t s : samples) *at++ += s;
  audio.next_start[side] = start + samples.size();
}

std::vector<int16_t> drain_export_audio(ExportAudio& audio, uint64_t upto) {
  if (audio.drained >= upto) return {};
  std::vector<int16_t> out(upto - audio.drained, 0);
  const size_t taken = std::min<size_t>(out.size(), audio.window.size());
  for (size_t i = 0; i < taken; ++i) {
    out[i] = static_cast<int16_t>(std::clamp<int32_t>(audio.window[i], -32768, 32767));
  }
  audio.window.erase(audio.window.begin(), audio.window.begin() + static_cast<std::ptrdiff_t>(taken));
  audio.drained = upto;
  return out;
}

}  // namespace vantoria_core::recording
