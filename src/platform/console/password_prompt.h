#pragma once

#include <optional>
#include <string_view>

#include "core/error/result.h"
#include "platform/vault/secret_bytes.h"

namespace vantoria_platform::console {

// Writes the prompt to the controlling terminal (/dev/tty, not standard output) and reads one
// line from it with echo switched off; the line end is dropped. The terminal's settings are put
// back on every way out, also when the process is interrupted or terminated at the prompt.
// Without a controlling terminal it fails with CoreError::Io.
vantoria_core::Result<vault::SecretText> read_password(std::string_view prompt);

// Whether the process has a controlling terminal to ask on.
bool has_terminal();

// One line from the standard input, for a run without a terminal (a script feeding the answer);
// the line end is dropped. Nothing (absent) when the input has ended before any character.
vantoria_core::Result<std::optional<vault::SecretText>> read_input_line();

}  // namespace vantoria_platform::console
