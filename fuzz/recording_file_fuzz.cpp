// A whole recording file from anywhere: opening it, reading every indexed record and seeking
// through it must never crash. The file lives in memory (memfd) and is opened by its path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/recording/reader.h"
#include "core/recording/seek.h"

using namespace vantoria_core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Most inputs should get past the magic.
  Bytes file(recording::kRecordingMagic.begin(), recording::kRecordingMagic.end());
  file.insert(file.end(), data, data + size);
  const int fd = memfd_create("tzrec", MFD_CLOEXEC);
  if (fd < 0) return 0;
  recording::UniqueFd owner(fd);
  if (write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) return 0;

  auto opened = recording::open_recording_file("/proc/self/fd/" + std::to_string(fd));
  if (!opened.ok()) return 0;
  const recording::RecordingFile& recording = *opened;
  for (size_t i = 0; i < recording.index.size(); ++i) (void)recording::read_record(recording, i);
  for (const auto& key : recording.key_frames) {
    if (key.record >= recording.index.size()) std::abort();
  }
  recording::PlaybackState state;
  (void)recording::seek_playback(state, recording, recording.duration_ms / 2);
  (void)recording::seek_playback(state, recording, recording.duration_ms);
  if (state.canvas.frame &&
      state.canvas.frame->data.size() != screen::frame_byte_len(state.canvas.frame->width,
                                                                state.canvas.frame->height)) {
    std::abort();
  }
  return 0;
}
