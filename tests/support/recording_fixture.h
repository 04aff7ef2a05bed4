#pragma once
// Recordings for tests, written through the real writer: the synthetic screen as tiles, a
// 440 Hz tone through ADPCM, colour-bar cameras, conversation lines, a notice and one forced
// loss of a screen event (after which a full frame follows, as the recording control asks).
// Also a raw builder for files with exact timestamps and hand-made damage.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "core/media/adpcm.h"
#include "core/recording/format.h"
#include "core/recording/writer.h"
#include "core/screen/frame.h"

namespace vantoria_test {

struct RecordingFixtureOptions {
  vantoria_core::wire::RecordingMode mode = vantoria_core::wire::RecordingMode::Full;
  uint32_t width = 320;  // synthetic screen
  uint32_t height = 200;
  uint32_t frames = 24;
  uint32_t full_frame_every = 8;  // frames 0, 8, 16, ... repaint every tile
  // Real time between frames: the writer stamps events with the monotonic clock.
  std::chrono::milliseconds frame_interval{5};
  bool audio = true;    // one 640-sample block per side and frame
  bool cameras = true;  // a picture per side every fourth frame
  bool chat = true;
  // The tiles of this frame are lost; the next frame is then sent whole.
  std::optional<uint32_t> lost_frame = 5;
  std::string peer = "123 456 789";
};

struct RecordingFixture {
  std::filesystem::path path;
  vantoria_core::recording::RecordingSummary summary;
  // The kind of every record the file should hold, in file order (seek points included).
  std::vector<vantoria_core::recording::RecKind> kinds;
  std::vector<vantoria_core::recording::RecChat> chats;  // in order
  size_t key_frames = 0;
  uint64_t lost = 0;
  vantoria_core::screen::Frame last_screen;  // the screen after the last frame
};

// Writes a new recording at `path` (which must not exist). Fails the calling test on error.
RecordingFixture write_recording_fixture(const std::filesystem::path& path,
                                         const RecordingFixtureOptions& options = {});

// A recording from exact records, each {timestamp_ms, event}, after the magic; nothing else is
// added (no end mark unless given). Fails the calling test on error.
void write_raw_recording(
    const std::filesystem::path& path,
    const std::vector<std::pair<uint64_t, vantoria_core::recording::RecEvent>>& records);

// A 440 Hz tone block of 640 samples starting at sample `first`, coded with `state`.
vantoria_core::Bytes tone_block(vantoria_core::media::AdpcmState& state, uint64_t first);

// Eight vertical colour bars, shifted by `shift` pixels.
vantoria_core::screen::Frame colour_bars(uint32_t width, uint32_t height, uint32_t shift = 0);

}  // namespace vantoria_test
