#include "app/main/export_command.h"

#include "core/recording/export_plan.h"
#include "core/recording/video_export.h"
#include "platform/console/local_time.h"

namespace vantoria_app::main {

namespace recording = vantoria_core::recording;

void ConsoleProgress::frame(uint64_t frame, uint64_t frames) {
  const int percent = recording::export_percent(frame, frames);
  if (percent / 10 == last_ / 10) return;
  last_ = percent;
  if (terminal_) {
    out_ << "\r" << percent << "%" << std::flush;
  } else {
    out_ << percent << "%\n" << std::flush;
  }
}

void ConsoleProgress::done() {
  done_ = true;
  out_ << (terminal_ ? "\r100%\n" : "100%\n") << std::flush;
}

void ConsoleProgress::end_line() {
  if (terminal_ && last_ >= 0 && !done_) out_ << "\n" << std::flush;
}

vantoria_core::AppResult<void> run_export_command(const cli::CliCommand::Export& exported,
                                                  std::ostream& out, bool terminal) {
  ConsoleProgress progress(out, terminal);
  recording::ExportEvents events;
  events.started = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
    out << "exportando " << from.string() << " -> " << to.string() << "\n" << std::flush;
  };
  events.progress = [&](uint64_t frame, uint64_t frames) {
    progress.frame(frame, frames);
    return true;
  };
  events.video_done = [&] { progress.done(); };

  auto written = recording::export_recording(exported.file, exported.out, exported.fps,
                                             vantoria_platform::console::format_local_time, events);
  if (!written) {
    progress.end_line();  // the error line must not join the progress line
    return vantoria_core::ChainError::from(std::move(written).error());
  }
  for (const auto& part : written->parts) out << "vídeo: " << part.string() << "\n";
  if (written->transcript) out << "conversa: " << written->transcript->string() << "\n";
  out << std::flush;
  return {};
}

}  // namespace vantoria_app::main
