#include "app/render/engine_report.h"

#include <atomic>
#include <cstdio>

#include "app/log/log_events.h"
#include "app/render/window_app.h"
#include "platform/helpers/remote_session.h"

namespace vantoria_app::render {

using log::log_info;

void report_renderer(const EngineReport& report, bool remote_session) {
  log_info(kRenderTarget, "sessão", {{"remote_session", remote_session ? "true" : "false"}});
  if (report.backend == RenderBackend::GpuEngine && report.gpu) {
    const GpuEngineReport& gpu = *report.gpu;
    log_info(kRenderTarget, "vídeo: " + std::string(kGpuEngineName),
             {{"adapter", gpu.adapter},
              {"backend", gpu.backend},
              {"device_type", gpu.device_type},
              {"driver", gpu.driver},
              {"driver_info", gpu.driver_info},
              {"max_texture_side", std::to_string(gpu.max_texture_side)},
              {"target_format", gpu.target_format}});
    for (const AdapterInfo& adapter : gpu.available) {
      log_info(kRenderTarget, "adaptador disponível",
               {{"adapter", adapter.name},
                {"backend", gpu.backend},
                {"device_type", std::string(adapter_type_name(adapter.type))}});
    }
    return;
  }
  if (report.backend == RenderBackend::OpenGl) {
    log_info(kRenderTarget, "vídeo: " + std::string(kOpenGlName) + " (OpenGL)",
             {{"renderer", report.opengl_renderer}});
    return;
  }
  log::log_warn(kRenderTarget, "vídeo: motor não identificado");
}

void report_renderer(const GuiContext& gui) {
  report_renderer(gui.engine_report(), vantoria_platform::helpers::is_remote_session());
}

void log_screen_and_limits(RawInput& raw) {
  static std::atomic<bool> logged{false};
  const std::optional<uint32_t> cap = atlas_max_side();
  if (!logged.exchange(true)) {
    log::LogFields fields;
    if (raw.native_pixels_per_point) {
      char scale[32];
      std::snprintf(scale, sizeof scale, "%g", *raw.native_pixels_per_point);
      fields.emplace_back("native_pixels_per_point", scale);
    }
    fields.emplace_back("driver_max_texture_side",
                        raw.max_texture_side ? std::to_string(*raw.max_texture_side) : "None");
    fields.emplace_back("font_atlas_max_side", cap ? std::to_string(*cap) : "None");
    log_info(kRenderTarget, "tela e limites", fields);
  }
  raw.max_texture_side = capped_texture_side(raw.max_texture_side, cap);
}

}  // namespace vantoria_app::render
