#pragma once
// Child windows drawn inside their parent, for window systems (and tests) where a second native
// window cannot be made.

#include "app/render/window_app.h"

namespace vantoria_app::render {

// True when VANTORIA_EMBED_CHILD_WINDOWS is set to a non-empty value other than "0": every child
// is then embedded, as where no second native window can be made.
bool child_windows_forced_embedded();

// Draws `content` as a window inside the current ImGui frame of `gui`, with a close button.
ChildOutcome show_embedded_child(GuiContext& gui, const ChildWindowSpec& spec,
                                 const ChildContent& content);

}  // namespace vantoria_app::render
