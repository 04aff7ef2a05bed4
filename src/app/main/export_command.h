#pragma once

#include <cstdint>
#include <ostream>

#include "app/cli/cli.h"
#include "core/error/chain.h"

namespace vantoria_app::main {

// The tenths of progress as the console shows them: one line rewritten in place on a terminal,
// one line per tenth otherwise; "100%" once the video is complete.
class ConsoleProgress {
 public:
  ConsoleProgress(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

  // Before frame `frame` of `frames`: prints when a new tenth is reached.
  void frame(uint64_t frame, uint64_t frames);
  void done();
  // Closes a progress line left open on a terminal.
  void end_line();

 private:
  std::ostream& out_;
  bool terminal_;
  int last_ = -1;
  bool done_ = false;  // its tenth truncates to 0, so nothing shows below 10 %
};

// `export FILE [--out PATH] [--fps N]`: the export with its lines on `out`.
vantoria_core::AppResult<void> run_export_command(const cli::CliCommand::Export& exported,
                                                  std::ostream& out, bool terminal);

}  // namespace vantoria_app::main
