#include "platform/winsession/session_log.h"

namespace vantoria_platform::winsession {

void log_agent_launched(const std::string&, const std::string&) {}

}  // namespace vantoria_platform::winsession
