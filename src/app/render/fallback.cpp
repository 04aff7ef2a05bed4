#include "app/log/log_events.h"
#include "app/render/runner.h"

namespace vantoria_app::render {

using vantoria_core::AppResult;
using vantoria_core::ChainError;

AppResult<void> run_window_with_fallback(WindowProfile profile,
                                         const std::vector<Attempt>& attempts,
                                         const std::function<bool()>& creator_pending,
                                         const AttemptRunner& run_attempt) {
  std::optional<std::string> kept_error;
  for (const Attempt& attempt : attempts) {
    log::log_info(kRenderTarget, "abrindo a janela",
                   {{"renderer", std::string(render_backend_name(attempt.renderer))},
                    {"software", attempt.software ? "true" : "false"},
                    {"profile", std::string(window_profile_name(profile))}});
    auto outcome = run_attempt(attempt);
    if (outcome.ok()) return {};
    if (!creator_pending()) return ChainError::message(outcome.error());
    log::log_warn(kRenderTarget, attempt_text(attempt) + " não iniciou: " + outcome.error());
    kept_error = outcome.error();
  }
  return ChainError::message("nenhum motor de vídeo iniciou nesta máquina: " +
                             kept_error.value_or("sem detalhes"));
}

}  // namespace vantoria_app::render
