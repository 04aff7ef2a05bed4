#pragma once
// The support window's hover texts.

#include <string_view>

namespace vantoria_app::viewer {

// The text over the last item while it is hovered, wrapped to the window's width: an explanation
// or a path may be longer than the window is wide.
void hover_text(std::string_view text);

}  // namespace vantoria_app::viewer
