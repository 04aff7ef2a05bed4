#pragma once

#include "app/render/gui_context.h"

namespace vantoria_app::render {

// Logs, for a window that has just started: "sessão" (remote_session), then "vídeo: vulkan" with
// the adapter, device and surface, and one "adaptador disponível" per adapter; or
// "vídeo: opengl (OpenGL)"; or a warning when neither engine is known.
void report_renderer(const GuiContext& gui);
void report_renderer(const EngineReport& report, bool remote_session);

}  // namespace vantoria_app::render
