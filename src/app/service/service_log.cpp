#include "app/service/service_log.h"

namespace vantoria_app::service {

void log_service_installed(const std::string&) {}
void log_service_removed() {}
void log_no_service_config(const std::string&) {}
void log_service_running() {}
void log_agent_launch_failed(const std::string&, const std::string&) {}
void log_service_stopping() {}
void log_service_failed(const std::string&) {}

}  // namespace vantoria_app::service
