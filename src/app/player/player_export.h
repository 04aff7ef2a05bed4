#pragma once
// "Exportar vídeo (AVI)" from the player: the export runs on a thread of its own at 5 frames per
// second, in a work folder beside the recording; only finished files are moved to their names
// beside the recording, so a name the user sees never holds a file being written. The window
// reads the progress, may cancel, and collects the outcome once. Dropping the task (the window
// closed) stops the export and removes what it wrote.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/render/repaint.h"
#include "core/error/result.h"
#include "core/recording/video_export.h"

namespace vantoria_app::player {

inline constexpr uint32_t kPlayerExportFps = 5;

using ExportOutcome = vantoria_core::Result<vantoria_core::recording::ExportOutput, std::string>;

class ExportTask {
 public:
  // Starts exporting `recording` to `out` (a free name beside it). A thread that cannot start
  // gives its failure as the outcome at once.
  ExportTask(std::filesystem::path recording, std::filesystem::path out,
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
                  const std::filesystem::path& out, const render::RepaintHandle& repaint);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::thread thread_;
};

// The status texts of an outcome: "vídeo exportado: {parts joined by ", "}" or "exportação: {e}".
std::string export_outcome_text(const ExportOutcome& outcome);

}  // namespace vantoria_app::player
