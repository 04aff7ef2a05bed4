#pragma once

#include <string>

namespace vantoria_app::service {

// The service's log events, target vantoria_app::service.
void log_service_installed(const std::string& name);        // info
void log_service_removed();                                  // info
void log_no_service_config(const std::string& error_chain);  // warn
void log_service_running();                                  // info
void log_agent_launch_failed(const std::string& desktop, const std::string& error);  // warn
void log_agent_secrets_changed(const std::string& desktop);  // info
void log_service_stopping();                                 // info
void log_service_failed(const std::string& error_chain);    // warn

}  // namespace vantoria_app::service
