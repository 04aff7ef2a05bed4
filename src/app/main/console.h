#pragma once
// How start-up reports: the console release of the window-only modes, the failure report and the
// internal-failure hook.

#include <filesystem>
#include <functional>
#include <optional>

#include "core/error/chain.h"

namespace vantoria_app::main {

// Detaches the standard streams from the terminal (they go to /dev/null); failures are ignored.
void release_console();

// Called on an internal failure (an exception nobody caught, on any thread): logs
// "pânico: ..." and shows the "Vantoria — erro interno" box naming the log file.
void install_panic_hook(std::optional<std::filesystem::path> log_path);

// A failure of start-up or of the mode: an ERROR event, then a message box (window-only modes;
// closed early once `give_up` says so) or "Error: ..." on the standard error stream.
void report_failure(const vantoria_core::ChainError& error, bool window_only,
                    const std::optional<std::filesystem::path>& log_path, const std::function<bool()>& give_up = {});

}  // namespace vantoria_app::main
