#include "platform/winsession/session_log.h"

#include "core/log/log.h"

namespace vantoria_platform::winsession {

void log_agent_launched(const std::string& session, const std::string& desktop) {
  vantoria_core::log::info("vantoria_platform::winsession", "agente lançado na sessão interativa",
                           {{"session", session}, {"desktop", desktop}});
}

}  // namespace vantoria_platform::winsession
