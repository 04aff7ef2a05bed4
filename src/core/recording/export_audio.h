#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace vantoria_core::recording {

// Samples a mixed audio window may hold past the drain point: 600 s at 16 kHz.
inline constexpr uint64_t kExportAudioWindow = 9'600'000;

// The recorded audio of both sides laid out on the export's time line (16 kHz mono) and handed
// out frame by frame. Sums are kept in 32 bits so the two sides mix without clipping until drained.
// One per export, one thread.
struct ExportAudio {
  std::deque<int32_t> window;  // front = absolute sample `drained`
  uint64_t drained = 0;
  std::array<uint64_t, 2> next_start{};  // per side: just after its last placed block
};

// Places a decoded block at its recorded time, never over the side's previous block and never
// before what was handed out; a block ending more than the window past the drain point is dropped.
// `side` is 0 for the technician, 1 for the client.
void place_export_audio(ExportAudio& audio, uint8_t side, uint64_t timestamp_ms,
                        std::span<const int16_t> samples);

// Hands out the samples from the drain point up to absolute index `upto` (silence where nothing
// was placed), clamped to 16 bits.
std::vector<int16_t> drain_export_audio(ExportAudio& audio, uint64_t upto);

}  // namespace vantoria_core::recording
