#include "platform/winsession/session_log.h"

#include <cstdio>

namespace vantoria_platform::winsession {

// The platform layer has no logger of its own yet; the line goes where the program's other
// early events go, the standard error stream.
void log_agent_launched(const std::string& session, const std::string& desktop) {
  std::fprintf(stderr, " INFO vantoria_platform::winsession: agente lançado na sessão interativa session=%s desktop=%s\n",
               session.c_str(), desktop.c_str());
}

}  // namespace vantoria_platform::winsession
