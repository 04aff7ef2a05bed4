#pragma once

#include <functional>
#include <string>

namespace vantoria_platform::helpers {

// An error dialog with the caption, the message and one OK button; blocks until the user
// closes it (OK, Enter, Escape or the window's close button) or `give_up`, asked about ten times
// a second, says so (the program was asked to end). Without a display the caption and the
// message go to the standard error stream instead.
void show_message_box(const std::string& caption, const std::string& message,
                      const std::function<bool()>& give_up = {});

// The descriptor the no-display fallback writes to instead of the standard error stream: the
// original one, kept by start-up before it detaches the standard streams.
void set_message_box_fallback_fd(int fd);

}  // namespace vantoria_platform::helpers
