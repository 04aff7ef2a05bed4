#pragma once
// "Exportar vídeo (AVI)" from the player: the export runs on a thread of its own at 5 frames per
// second, beside the recording under free names. The window reads the progress, may cancel, and
// collects the outcome once. Finished parts are kept, whatever fails after them; dropping the
// task (the window closed) stops the export and removes what it wrote.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/render/repaint.h"
#include "core/recording/video_export.h"

namespace vantoria_app::player {

inline constexpr uint32_t kPlayerExportFps = 5;

// What an export left on disk, and why it stopped short if it did.
struct ExportOutcome {
  std::vector<std::filesystem::path> parts;  // the videos written, in order; kept after a failure
  std::optional<std::filesystem::path> transcript;
  std::optional<std::string> failure;  // "exportação cancelada", or what went wrong
  bool ok() const { return !failure; }
};

class ExportTask {
 public:
  // Starts exporting `recording` to `out`, or beside it under a free name chosen as the export
  // starts. A thread that cannot start gives its failure as the outcome at once.
  ExportTask(std::filesystem::path recording, std::optional<std::filesystem::path> out = std::nullopt,
             render::RepaintHandle repaint = {});
  ~ExportTask();
  ExportTask(const ExportTask&) = delete;
  ExportTask& operator=(const ExportTask&) = delete;

  float progress() const;  // 0..1
  // The user's cancel: the part being written is finished and kept, as the parts before it.
  void cancel();
  // The outcome once the export has ended, handed out once.
  std::optional<ExportOutcome> take_result();

 private:
  struct Shared {
    std::atomic<float> progress{0.0f};
    std::atomic<bool> cancel{false};
    std::atomic<bool> closing{false};  // the window closed: nothing is kept
    std::mutex lock;
    std::optional<ExportOutcome> result;
  };
  static void run(const std::shared_ptr<Shared>& shared, const std::filesystem::path& recording,
                  const std::optional<std::filesystem::path>& out, const render::RepaintHandle& repaint);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::thread thread_;
};

// The status text of an outcome: "vídeo exportado: {parts joined by ", "}"; "exportação: {e}"; and
// after a failure that left videos, "exportação: {e} · vídeo salvo: {parts}".
std::string export_outcome_text(const ExportOutcome& outcome);

}  // namespace vantoria_app::player
