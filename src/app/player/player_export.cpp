#include "app/player/player_export.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include "core/files/names.h"
#include "core/files/operations.h"
#include "core/recording/export_plan.h"
#include "platform/console/local_time.h"

namespace vantoria_app::player {

namespace fs = std::filesystem;
namespace recording = vantoria_core::recording;
namespace files = vantoria_core::files;
using vantoria_core::core_error_display;

namespace {

bool path_taken(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

fs::path folder_of(const fs::path& path) {
  fs::path dir = path.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// The parts the export finished in the work folder, in order.
std::vector<fs::path> finished_parts(const fs::path& work_out) {
  std::vector<fs::path> parts;
  for (uint32_t n = 1; path_taken(recording::export_part_path(work_out, n)); ++n) {
    parts.push_back(recording::export_part_path(work_out, n));
  }
  return parts;
}

void remove_work_folder(const fs::path& work) {
  std::error_code ignored;
  fs::remove_all(work, ignored);
}

// Moves a finished file out of the work folder to `to`, never over an existing file.
vantoria_core::Result<fs::path, std::string> move_into_place(const fs::path& from, const fs::path& to) {
  const int code = files::rename_no_replace(from, to);
  if (code != 0) return "não foi possível criar " + to.string() + ": " + files::os_text(code);
  return to;
}

// The parts under their own names beside the recording (a taken name fails, as the export's own
// parts do), the conversation under a free name.
ExportOutcome publish(const recording::ExportOutput& work, const fs::path& out,
                      const std::vector<fs::path>& parts) {
  recording::ExportOutput published;
  for (size_t i = 0; i < parts.size(); ++i) {
    auto moved = move_into_place(parts[i], recording::export_part_path(out, static_cast<uint32_t>(i + 1)));
    if (!moved.ok()) return std::move(moved).error();
    published.parts.push_back(*moved);
  }
  if (work.transcript) {
    fs::path text = fs::path(out).replace_extension("txt");
    if (path_taken(text)) text = files::unique_path(folder_of(text), text.filename().string());
    auto moved = move_into_place(*work.transcript, text);
    if (!moved.ok()) return std::move(moved).error();
    published.transcript = *moved;
  }
  return published;
}

}  // namespace

ExportTask::ExportTask(fs::path recording_path, fs::path out, render::RepaintHandle repaint) {
  try {
    thread_ = std::thread([shared = shared_, recording_path = std::move(recording_path),
                           out = std::move(out), repaint = std::move(repaint)] {
      run(shared, recording_path, out, repaint);
    });
  } catch (const std::system_error& error) {
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->result = ExportOutcome(core_error_display(vantoria_core::CoreError::make_io(error.code())));
  }
}

ExportTask::~ExportTask() {
  shared_->closing = true;
  if (thread_.joinable()) thread_.join();  // the export looks at the flag every 10 frames
}

float ExportTask::progress() const { return std::clamp(shared_->progress.load(std::memory_order_relaxed), 0.0f, 1.0f); }

void ExportTask::cancel() { shared_->cancel.store(true, std::memory_order_relaxed); }

std::optional<ExportOutcome> ExportTask::take_result() {
  std::optional<ExportOutcome> result;
  {
    std::lock_guard<std::mutex> guard(shared_->lock);
    result.swap(shared_->result);
  }
  if (result && thread_.joinable()) thread_.join();  // it has stored its result: it is ending
  return result;
}

void ExportTask::run(const std::shared_ptr<Shared>& shared, const fs::path& recording_path,
                     const fs::path& out, const render::RepaintHandle& repaint) {
  ExportOutcome outcome = std::string("falha interna");
  // The work folder "<name>.part" beside the output, made free; the export writes its own
  // names inside it.
  const fs::path work = files::unique_path(folder_of(out), out.filename().string() + ".part");
  std::error_code made;
  if (!fs::create_directory(work, made) || made) {
    outcome = "não foi possível criar " + work.string() + ": " +
              (made ? made.message() : std::string("já existe"));
  } else {
    const fs::path work_out = work / out.filename();
    recording::ExportEvents events;
    events.progress = [&](uint64_t frame, uint64_t frames) {
      shared->progress.store(static_cast<float>(frame) / static_cast<float>(frames),
                             std::memory_order_relaxed);
      if (repaint) repaint.request_repaint();
      return !shared->cancel.load(std::memory_order_relaxed) &&
             !shared->closing.load(std::memory_order_relaxed);
    };
    events.cancelled = [&] {
      return shared->cancel.load(std::memory_order_relaxed) || shared->closing.load(std::memory_order_relaxed);
    };
    events.video_done = [&] { shared->progress.store(1.0f, std::memory_order_relaxed); };
    vantoria_core::Result<recording::ExportOutput> written = vantoria_core::CoreError::unexpected();
    try {
      written = recording::export_recording(recording_path, work_out, kPlayerExportFps,
                                            vantoria_platform::console::format_local_time, events);
    } catch (const std::exception& error) {
      written = vantoria_core::CoreError::files(std::string("falha interna: ") + error.what());
    }
    if (shared->closing) {
      outcome = std::string(recording::kExportCancelled);
    } else if (written.ok()) {
      outcome = publish(*written, out, written->parts);
    } else {
      const std::string error = core_error_display(written.error());
      outcome = error;
      // A cancelled export finished the part it was writing: those parts are whole and kept.
      if (shared->cancel && error == recording::kExportCancelled) {
        auto kept = publish({}, out, finished_parts(work_out));
        if (!kept.ok()) outcome = std::move(kept).error();
      }
    }
    remove_work_folder(work);
  }
  {
    std::lock_guard<std::mutex> guard(shared->lock);
    shared->result = std::move(outcome);
  }
  if (repaint) repaint.request_repaint();
}

std::string export_outcome_text(const ExportOutcome& outcome) {
  if (!outcome.ok()) return "exportação: " + outcome.error();
  std::string text = "vídeo exportado: ";
  for (size_t i = 0; i < outcome->parts.size(); ++i) {
    if (i > 0) text += ", ";
    text += outcome->parts[i].string();
  }
  return text;
}

}  // namespace vantoria_app::player
