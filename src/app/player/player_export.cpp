#include "app/player/player_export.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include "platform/console/local_time.h"

namespace vantoria_app::player {

namespace fs = std::filesystem;
namespace recording = vantoria_core::recording;
using vantoria_core::core_error_display;

namespace {

std::string joined(const std::vector<fs::path>& paths) {
  std::string text;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) text += ", ";
    text += paths[i].string();
  }
  return text;
}

}  // namespace

ExportTask::ExportTask(fs::path recording_path, std::optional<fs::path> out, render::RepaintHandle repaint) {
  try {
    thread_ = std::thread([shared = shared_, recording_path = std::move(recording_path),
                           out = std::move(out), repaint = std::move(repaint)] {
      run(shared, recording_path, out, repaint);
    });
  } catch (const std::system_error& error) {
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->result = ExportOutcome{{}, {}, core_error_display(vantoria_core::CoreError::make_io(error.code()))};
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
                     const std::optional<fs::path>& out, const render::RepaintHandle& repaint) {
  ExportOutcome outcome;
  const auto stopped = [&] {
    return shared->cancel.load(std::memory_order_relaxed) || shared->closing.load(std::memory_order_relaxed);
  };
  recording::ExportEvents events;
  events.progress = [&](uint64_t frame, uint64_t frames) {
    shared->progress.store(static_cast<float>(frame) / static_cast<float>(frames), std::memory_order_relaxed);
    if (repaint) repaint.request_repaint();
    return !stopped();
  };
  events.cancelled = stopped;
  events.video_done = [&] { shared->progress.store(1.0f, std::memory_order_relaxed); repaint.request_repaint(); };
  events.parts_named = [&](const std::vector<fs::path>& parts) { outcome.parts = parts; };
  vantoria_core::Result<recording::ExportOutput> written = vantoria_core::CoreError::unexpected();
  try {
    written = recording::export_recording(recording_path, out, kPlayerExportFps,
                                          vantoria_platform::console::format_local_time, events);
  } catch (const std::exception& error) {
    written = vantoria_core::CoreError::files(std::string("falha interna: ") + error.what());
  }
  if (written.ok()) {
    outcome.parts = written->parts;
    outcome.transcript = written->transcript;
  } else {
    outcome.failure = core_error_display(written.error());
  }
  if (shared->closing && outcome.failure == std::string(recording::kExportCancelled)) {
    // The window closed mid-export: nobody asked for these.
    for (const fs::path& part : outcome.parts) ::unlink(part.c_str());
    outcome.parts.clear();
  }
  {
    std::lock_guard<std::mutex> guard(shared->lock);
    shared->result = std::move(outcome);
  }
  if (repaint) repaint.request_repaint();
}

std::string export_outcome_text(const ExportOutcome& outcome) {
  if (outcome.ok()) return "vídeo exportado: " + joined(outcome.parts);
  std::string text = "exportação: " + *outcome.failure;
  if (!outcome.parts.empty()) text += " · vídeo salvo: " + joined(outcome.parts);
  return text;
}

}  // namespace vantoria_app::player
