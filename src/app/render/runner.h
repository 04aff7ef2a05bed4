#pragma once
// The native runner: opens one window with one engine attempt and runs it until it closes; and
// the fallback loop over the attempts that the three launchers share.

#include <functional>
#include <string>

#include "app/render/window_app.h"
#include "core/error/chain.h"

namespace vantoria_app::render {

// Settings of the runner that no launcher changes; tests and the benchmark do.
struct RunnerOptions {
  bool vsync = true;
  // Draw continuously instead of on request (the benchmark).
  bool continuous = false;
};

// Opens the window for `attempt`, builds its application with `creator` and runs it until it
// closes. The error text says what failed: before the window came up (the engine did not
// start, the creator refused) or after (the device was lost).
vantoria_core::Result<void, std::string> run_native(const Attempt& attempt,
                                                    const WindowSettings& settings,
                                                    const AppCreator& creator,
                                                    const RunnerOptions& options = {});

// Asks the window of this process to close as if its user had closed it, without a way for the
// window to keep itself open. Safe from any thread (a signal watcher's).
void request_close_all();

// One attempt as the fallback loop runs it.
using AttemptRunner = std::function<vantoria_core::Result<void, std::string>(const Attempt&)>;

// Tries the attempts of the current renderer choice for `profile`, in order: a failure while
// the creator state is still waiting (`creator_pending`) moves on with a warning; a failure after
// the window was created ends the loop with that error. All failed: "nenhum motor de vídeo
// iniciou nesta máquina: {last error}".
vantoria_core::AppResult<void> run_window_with_fallback(
    WindowProfile profile, const std::vector<Attempt>& attempts,
    const std::function<bool()>& creator_pending, const AttemptRunner& run_attempt);

// The launchers' form: the attempts of the recorded choice, each run by run_native with the
// shared window icon.
template <typename State>
vantoria_core::AppResult<void> run_window_with_fallback(const WindowSettings& settings,
                                                        WindowProfile profile,
                                                        const CreatorSlot<State>& slot,
                                                        const AppCreator& creator) {
  return run_window_with_fallback(
      profile, renderer_candidates(current_renderer(), profile),
      [slot] { return slot->has_value(); },
      [&](const Attempt& attempt) { return run_native(attempt, settings, creator); });
}

}  // namespace vantoria_app::render
