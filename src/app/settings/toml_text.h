#pragma once

#include <string>

namespace vantoria_app::settings {

// A TOML basic string: quotes, backslashes and control characters escaped. Our settings files
// are written by hand in their fixed form, so every writer shares this one quoting.
std::string toml_basic_string(const std::string& text);

}  // namespace vantoria_app::settings
