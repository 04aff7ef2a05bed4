#pragma once

namespace vantoria_app::render {

class GuiContext;

// The light look every window shares, whatever the desktop's theme.
void setup_ui_context(GuiContext& gui);

}  // namespace vantoria_app::render
