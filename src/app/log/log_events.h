#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoria_app::log {

// name=value pairs written after the message.
using LogFields = std::vector<std::pair<std::string, std::string>>;

// The program's log events, through the process-wide logger.
void log_info(std::string_view target, const std::string& message, const LogFields& fields = {});
void log_warn(std::string_view target, const std::string& message, const LogFields& fields = {});
void log_error(std::string_view target, const std::string& message, const LogFields& fields = {});

// Called by start-up once the logger has its destinations (console and log file). Before that,
// events are written as lines on the standard error stream.
void mark_log_destinations_set();

}  // namespace vantoria_app::log
