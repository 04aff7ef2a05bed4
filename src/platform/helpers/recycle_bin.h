#pragma once

#include <string>

#include "core/error/result.h"

namespace vantoria_platform::helpers {

// Moves a file or folder to the user's trash (the freedesktop Trash, through GIO). Failures are
// CoreError::Files with "a Lixeira recusou <path> (código <n>)", or the cancellation text.
vantoria_core::Status move_to_recycle_bin(const std::string& path);

}  // namespace vantoria_platform::helpers
