#pragma once

#include <string>

namespace vantoria_platform::helpers {

// An error dialog with the caption, the message and one OK button; blocks until the user
// closes it (OK, Enter, Escape or the window's close button). Without a display the caption and
// the message go to the standard error stream instead.
void show_message_box(const std::string& caption, const std::string& message);

}  // namespace vantoria_platform::helpers
