#pragma once
// Sending a typed line and writing this side's system notes.

#include <optional>
#include <string>

#include "app/call/call_state.h"

namespace vantoria_app::call {

// None when the line was sent and logged, else the refusal text (the caller keeps the text).
std::optional<std::string> submit_chat(CallState& call, std::string_view typed);

// Logged on this side only (and recorded while a recording runs); never sent.
void add_system_note(CallState& call, std::string text);

}  // namespace vantoria_app::call
