#include "core/recording/video_export.h"

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/files/names.h"
#include "core/files/operations.h"
#include "core/media/adpcm.h"
#include "core/media/video.h"
#include "core/recording/avi_writer.h"
#include "core/recording/export_audio.h"
#include "core/recording/export_frames.h"
#include "core/recording/export_plan.h"
#include "core/recording/file_io.h"
#include "core/recording/reader.h"
#include "core/recording/seek.h"
#include "core/recording/transcript.h"
#include "core/screen/canvas.h"

namespace vantoria_core::recording {

namespace {

namespace fs = std::filesystem;

constexpr int kExportJpegQuality = 75;
constexpr uint64_t kProgressEvery = 10;
constexpr size_t kTranscriptBuffer = 64 * 1024;

// The export's own replay: it only ever moves forward, each record read once.
struct ExportReplay {
  screen::ScreenCanvas canvas;
  ExportCameras cameras;
  size_t next = 1;  // the entry after the header
};

bool replayed_kind(RecKind kind) {
  switch (kind) {
    case RecKind::Screen:
    case RecKind::Tiles:
    case RecKind::TechnicianAudio:
    case RecKind::TechnicianCamera:
    case RecKind::ClientAudio:
    case RecKind::ClientCamera:
      return true;
    default:
      return false;
  }
}

void apply_event(ExportReplay& replay, ExportAudio& audio, uint64_t timestamp_ms, RecEvent& event) {
  if (auto* screen_info = std::get_if<RecScreen>(&event)) {
    screen::configure_canvas(replay.canvas, screen_info->info);
  } else if (auto* tiles = std::get_if<RecTiles>(&event)) {
    (void)screen::apply_tile_batch(replay.canvas, tiles->tiles);  // a bad batch is skipped
    replay.canvas.dirty.clear();  // nobody reads the list here; keep it from growing
  } else if (auto* sound = std::get_if<RecAudio>(&event)) {
    if (sound->chunk.data.size() > media::kAdpcmMaxBlockBytes) return;
    auto samples = media::adpcm_decode(sound->chunk.data, media::kAdpcmDecodeLimit);
    if (samples) {
      place_export_audio(audio, static_cast<uint8_t>(sound->side), timestamp_ms, *samples);
    }
  } else if (auto* camera = std::get_if<RecCamera>(&event)) {
    auto picture = media::decode_video_frame(camera->frame);
    if (!picture) return;
    auto& slot = camera->side == RecSide::Technician ? replay.cameras.technician
                                                     : replay.cameras.client;
    slot = std::move(picture).value();
  }
}

// Applies, in index order, every entry up to time `until`; records that cannot be read are
// skipped, and so are sizes and tiles that a later size of the same step replaces. False when
// the export was cancelled between two records.
bool replay_until(ExportReplay& replay, ExportAudio& audio, const RecordingFile& file,
                  uint64_t until, const ExportEvents& events) {
  const DueRecords step = due_records(file, replay.next, until, canvas_size(replay.canvas));
  while (replay.next < step.end) {
    if (events.cancelled && events.cancelled()) return false;
    const RecordIndexEntry& entry = file.index[replay.next];
    const size_t position = replay.next++;
    if (!replayed_kind(entry.kind) || superseded_in_step(step, position, entry.kind)) continue;
    auto event = read_record(file, position);
    if (event) apply_event(replay, audio, entry.timestamp_ms, *event);
  }
  return true;
}

std::optional<FrameSize> first_screen_size(const RecordingFile& file) {
  for (size_t i = 0; i < file.index.size(); ++i) {
    if (file.index[i].kind != RecKind::Screen) continue;
    auto event = read_record(file, i);
    if (!event) return std::nullopt;
    const auto* screen_info = std::get_if<RecScreen>(&*event);
    if (!screen_info) return std::nullopt;
    const uint32_t width = screen_info->info.width, height = screen_info->info.height;
    // A size no screen has (a damaged record, a peer's claim) is not taken for the picture.
    if (width == 0 || height == 0 || width > screen::kMaxCanvasSide || height > screen::kMaxCanvasSide) {
      return std::nullopt;
    }
    return FrameSize{width, height};
  }
  return std::nullopt;
}

bool has_audio_records(const RecordingFile& file) {
  return std::any_of(file.index.begin(), file.index.end(), [](const RecordIndexEntry& e) {
    return e.kind == RecKind::TechnicianAudio || e.kind == RecKind::ClientAudio;
  });
}

// Records are written in time order (threads that stamp them at once differ by milliseconds),
// and a session always leaves some record within a day. A record far before a later one's time,
// or a day past everything before it, is damage: its timestamp would have the export write days
// of video.
constexpr uint64_t kOrderSlackMs = 60'000;
constexpr uint64_t kLongestGapMs = 86'400'000;

bool timeline_damaged(const RecordingFile& file) {
  uint64_t latest = 0;
  for (const RecordIndexEntry& entry : file.index) {
    if (entry.timestamp_ms > latest && entry.timestamp_ms - latest > kLongestGapMs) return true;
    latest = std::max(latest, entry.timestamp_ms);
  }
  uint64_t later = UINT64_MAX;  // the earliest time of the records after this one
  for (size_t i = file.index.size(); i-- > 0;) {
    const uint64_t t = file.index[i].timestamp_ms;
    if (t > later && t - later > kOrderSlackMs) return true;
    later = std::min(later, t);
  }
  return false;
}

bool path_taken(const fs::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

fs::path folder_of(const fs::path& path) {
  fs::path dir = path.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// Moves a finished file from its work name to `wanted`, or to the next free name when that was
// taken meanwhile; never over a file. 0 or the system's error code.
int take_free_name(const fs::path& work, fs::path wanted, fs::path& named) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int code = files::rename_no_replace(work, wanted);
    if (code == 0) {
      named = wanted;
      return 0;
    }
    if (code != EEXIST) return code;
    wanted = files::unique_path(folder_of(wanted), wanted.filename().string());
  }
  return EEXIST;
}

// Beside the video as "<stem>.txt", made free when taken; created new, never replacing a file.
Result<fs::path> write_transcript(const fs::path& video, const std::string& text) {
  fs::path path = fs::path(video).replace_extension("txt");
  if (path_taken(path)) path = files::unique_path(folder_of(path), path.filename().string());
  const fs::path work = files::unique_path(folder_of(path), path.filename().string() + ".part");
  auto fd = create_new_file(work);
  if (!fd) {
    return CoreError::files("não foi possível criar " + path.string() + ": " +
                            fd.error().io.display());
  }
  Status written;
  {
    BufferedFile out(std::move(fd).value(), kTranscriptBuffer);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    written = out.write(ByteView(bytes, text.size()));
    if (written) written = out.flush();
  }
  if (written) {
    if (const int code = take_free_name(work, path, path); code != 0) {
      written = CoreError::files("não foi possível criar " + path.string() + ": " + IoError::from_os(code).display());
    }
  }
  if (!written) {
    ::unlink(work.c_str());
    return std::move(written).error();
  }
  return path;
}

struct PartSettings {
  fs::path output;
  FrameSize size;
  uint32_t fps = 5;
  bool audio = false;
  uint64_t limit = 0;  // bytes a part stays below, its index included
};

// The AVI parts of one export: the open one and the paths of all written so far. Each part is
// written under a work name beside its final one and takes that name only when the export
// ends, so a failed export leaves no file that looks like its result; dropping the sequence
// removes whatever did not get its name.
struct PartSequence {
  PartSettings settings;
  uint32_t number = 0;
  std::optional<AviWriter> current;
  std::vector<fs::path> work;  // one per part, in order
  ExportOutput written;        // the final names

  PartSequence() = default;
  PartSequence(const PartSequence&) = delete;
  PartSequence& operator=(const PartSequence&) = delete;
  ~PartSequence() {
    current.reset();
    for (const fs::path& path : work) {
      if (!path.empty()) ::unlink(path.c_str());
    }
  }
};

CoreError taken_error(const fs::path& path) {
  return CoreError::files("não foi possível criar " + path.string() + ": " +
                          IoError::from_os(EEXIST).display());
}

// A part name of `output` ("<stem> (parte n).avi", n >= 2) already in its folder, if any: found
// before anything is written, so a collision never costs a whole first part.
std::optional<fs::path> taken_part_name(const fs::path& output) {
  const std::string second = export_part_path(output, 2).filename().string();  // "<stem> (parte 2).avi"
  const std::string prefix = second.substr(0, second.size() - std::string_view("2).avi").size());
  const fs::path dir = output.parent_path();
  std::error_code error;
  for (fs::directory_iterator entries(dir.empty() ? "." : dir, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (name.size() <= prefix.size() + 5 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string number = name.substr(prefix.size(), name.size() - prefix.size() - 5);
    if (name.compare(name.size() - 5, 5, ").avi") != 0 || number.size() > 9 || number[0] == '0' ||
        number.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    return entries->path();
  }
  return std::nullopt;
}

// Beside the recording, a name free for the video and for every part it may need.
fs::path free_default_output(const fs::path& recording) {
  fs::path output = export_output_path(recording);
  for (int n = 2; n <= 9999 && taken_part_name(output); ++n) {
    std::string stem = recording.has_filename() ? recording.stem().string() : "gravacao";
    if (stem.empty()) stem = "gravacao";
    const fs::path candidate = output.parent_path() / (stem + " (" + std::to_string(n) + ").avi");
    if (!path_taken(candidate)) output = candidate;
  }
  return output;
}

Status open_next_part(PartSequence& parts) {
  const fs::path path = export_part_path(parts.settings.output, ++parts.number);
  // The output's name is looked at before any byte is written, so a taken one fails at once (the
  // other parts' names were looked at then too). A name taken later, while the export runs, is
  // made free when the parts are named: finished work is never thrown away for it.
  if (parts.number == 1 && path_taken(path)) return taken_error(path);
  const fs::path work = files::unique_path(folder_of(path), path.filename().string() + ".part");
  const PartSettings& s = parts.settings;
  auto part = avi_write_header(work, s.size.width, s.size.height, s.fps, s.audio);
  if (!part) return std::move(part).error();
  parts.current = std::move(part).value();
  parts.work.push_back(work);
  parts.written.parts.push_back(path);
  return {};
}

Status finish_part(PartSequence& parts) {
  AviWriter part = std::move(*parts.current);
  parts.current.reset();
  return avi_finish(std::move(part));
}

// Every finished part under its final name, or the next free one when that was taken meanwhile;
// never replacing a file. A part that could not be named is left to be removed.
Status name_parts(PartSequence& parts, const ExportEvents& events) {
  Status named;
  for (size_t i = 0; i < parts.work.size() && named; ++i) {
    fs::path& final_path = parts.written.parts[i];
    if (const int code = take_free_name(parts.work[i], final_path, final_path); code != 0) {
      named = CoreError::files("não foi possível criar " + final_path.string() + ": " + IoError::from_os(code).display());
      parts.written.parts.resize(i);
      break;
    }
    parts.work[i].clear();  // now under its name: no longer removed on the way out
  }
  if (events.parts_named && !parts.written.parts.empty()) events.parts_named(parts.written.parts);
  return named;
}

// One picture and the audio up to its end, in a new part when the picture would take the
// current one past the limit.
Status write_frame(PartSequence& parts, ByteView jpeg, std::span<const int16_t> samples) {
  const AviWriter& part = *parts.current;
  if (part.frames > 0 &&
      part.position + 16 * part.chunks.size() + jpeg.size() > parts.settings.limit) {
    Status finished = finish_part(parts);
    if (finished) finished = open_next_part(parts);
    if (!finished) return finished;
  }
  Status written = avi_write_video_frame(*parts.current, jpeg);
  if (written) written = avi_write_audio(*parts.current, samples);
  return written;
}

Result<ExportOutput> export_to_parts(const fs::path& recording, const std::optional<fs::path>& out,
                                     uint32_t fps, const LocalTimeText& local_time,
                                     const ExportEvents& events, uint64_t part_limit_bytes) {
  auto opened = open_recording_file(recording);
  if (!opened) return std::move(opened).error();
  const RecordingFile& file = *opened;
  if (timeline_damaged(file)) return CoreError::files(kRecordingDamaged);

  PartSequence parts;
  PartSettings& settings = parts.settings;
  settings.output = out ? *out : free_default_output(recording);
  if (std::optional<fs::path> taken = taken_part_name(settings.output)) return taken_error(*taken);
  if (events.started) events.started(recording, settings.output);
  settings.fps = clamp_export_fps(fps);
  const bool call_only = file.header.mode == wire::RecordingMode::CallOnly;
  settings.size = export_frame_size(call_only, first_screen_size(file));
  settings.audio = has_audio_records(file);
  settings.limit = part_limit_bytes;
  Status step = open_next_part(parts);
  if (!step) return std::move(step).error();

  ExportReplay replay;
  ExportAudio audio;
  const uint64_t last = last_frame_index(file.duration_ms, settings.fps);
  const auto stop_cancelled = [&parts, &events]() -> Result<ExportOutput> {
    // What was written so far stays, as complete files under their names.
    Status step = finish_part(parts);
    if (step) step = name_parts(parts, events);
    if (!step) return std::move(step).error();
    return CoreError::files(kExportCancelled);
  };
  for (uint64_t i = 0; i <= last; ++i) {
    if (!replay_until(replay, audio, file, frame_time_ms(i, settings.fps), events)) return stop_cancelled();
    const screen::Frame picture = compose_export_frame(
        call_only, settings.size.width, settings.size.height, replay.canvas, replay.cameras);
    auto jpeg = media::encode_video_jpeg(picture, kExportJpegQuality);
    if (!jpeg) return std::move(jpeg).error();
    const std::vector<int16_t> samples =
        drain_export_audio(audio, audio_target_sample(i, settings.fps));
    step = write_frame(parts, *jpeg, samples);
    if (!step) return std::move(step).error();

    if (i % kProgressEvery == 0 && events.progress && !events.progress(i, last + 1)) return stop_cancelled();
    if (events.cancelled && events.cancelled()) return stop_cancelled();
  }
  step = finish_part(parts);
  if (step) step = name_parts(parts, events);
  if (!step) return std::move(step).error();
  if (events.video_done) events.video_done();

  if (!file.conversation.empty()) {
    const std::string text = transcript_lines(file.conversation, local_time);
    auto transcript = write_transcript(settings.output, text);
    if (!transcript) return std::move(transcript).error();
    parts.written.transcript = std::move(transcript).value();
  }
  return std::move(parts.written);
}

}  // namespace

Result<ExportOutput> export_recording(const fs::path& recording, const std::optional<fs::path>& out,
                                      uint32_t fps, const LocalTimeText& local_time,
                                      const ExportEvents& events,
                                      uint64_t part_limit_bytes) {
  try {
    return export_to_parts(recording, out, fps, local_time, events, part_limit_bytes);
  } catch (const std::exception& e) {
    // Out of memory or a library's throw: an error like any other, its work files gone.
    return CoreError::files(std::string("falha inesperada: ") + e.what());
  }
}

}  // namespace vantoria_core::recording
