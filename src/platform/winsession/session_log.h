#pragma once

#include <string>

namespace vantoria_platform::winsession {

// info, target vantoria_platform::winsession: "agente lançado na sessão interativa"
// session=<id> desktop=<display>.
void log_agent_launched(const std::string& session, const std::string& desktop);

}  // namespace vantoria_platform::winsession
