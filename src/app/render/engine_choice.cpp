#include "app/render/engine_choice.h"

#include <algorithm>
#include <mutex>

#include "app/cli/utf8.h"
#include "app/log/log_events.h"
#include "platform/helpers/remote_session.h"

namespace vantoria_app::render {

using vantoria_core::ChainError;

namespace {

constexpr uint32_t kDefaultAtlasSide = 2048;
constexpr uint32_t kSmallestAtlasSide = 1024;
constexpr uint32_t kLargestDeviceSide = 8192;

constexpr Attempt kGpu{RenderBackend::GpuEngine, false};
constexpr Attempt kSoftware{RenderBackend::GpuEngine, true};
constexpr Attempt kOpenGl{RenderBackend::OpenGl, false};

// An optional "+", then digits only, at least one, within 64 bits.
std::optional<uint64_t> parse_whole_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::string_view window_profile_name(WindowProfile profile) {
  return profile == WindowProfile::Robust ? "Robust" : "Fast";
}

void write_debug(vantoria_core::DebugWriter& w, WindowProfile profile) {
  w.raw(window_profile_name(profile));
}

std::string_view render_backend_name(RenderBackend backend) {
  return backend == RenderBackend::OpenGl ? "OpenGl" : "GpuEngine";
}

std::string attempt_text(const Attempt& attempt) {
  return "Attempt { renderer: " + std::string(render_backend_name(attempt.renderer)) +
         ", software: " + (attempt.software ? "true" : "false") + " }";
}

std::vector<Attempt> renderer_candidates(Renderer renderer, WindowProfile profile,
                                         bool remote_session) {
  switch (renderer) {
    case Renderer::GpuEngine: return {kGpu, kSoftware, kOpenGl};
    case Renderer::OpenGl: return {kOpenGl, kGpu, kSoftware};
    case Renderer::Software: return {kSoftware, kGpu, kOpenGl};
    case Renderer::Auto: break;
  }
  if (profile == WindowProfile::Fast && !remote_session) return {kGpu, kSoftware, kOpenGl};
  return {kSoftware, kGpu, kOpenGl};
}

std::vector<Attempt> renderer_candidates(Renderer renderer, WindowProfile profile) {
  // The remote-session check is made only where it decides something.
  const bool ask = renderer == Renderer::Auto && profile == WindowProfile::Fast;
  const bool remote = ask && vantoria_platform::helpers::is_remote_session();
  return renderer_candidates(renderer, profile, remote);
}

std::string_view adapter_type_name(AdapterType type) {
  switch (type) {
    case AdapterType::IntegratedGpu: return "IntegratedGpu";
    case AdapterType::DiscreteGpu: return "DiscreteGpu";
    case AdapterType::VirtualGpu: return "VirtualGpu";
    case AdapterType::Cpu: return "Cpu";
    case AdapterType::Other: break;
  }
  return "Other";
}

vantoria_core::Result<size_t, std::string> choose_software_adapter(
    const std::vector<AdapterInfo>& adapters) {
  for (size_t i = 0; i < adapters.size(); ++i) {
    if (adapters[i].type == AdapterType::Cpu) return i;
  }
  return std::string("esta máquina não tem adaptador de vídeo por software (lavapipe)");
}

vantoria_core::Result<size_t, std::string> choose_hardware_adapter(
    const std::vector<AdapterInfo>& adapters) {
  for (AdapterType wanted : {AdapterType::DiscreteGpu, AdapterType::IntegratedGpu}) {
    for (size_t i = 0; i < adapters.size(); ++i) {
      if (adapters[i].type == wanted) return i;
    }
  }
  for (size_t i = 0; i < adapters.size(); ++i) {
    if (adapters[i].type != AdapterType::Cpu) return i;
  }
  return std::string("nenhum adaptador de vídeo por hardware encontrado");
}

DeviceLimits gpu_device_limits(const AdapterInfo& adapter) {
  return DeviceLimits{std::min(adapter.max_texture_side, kLargestDeviceSide)};
}

AtlasCap parse_atlas_max(const std::optional<std::string>& value) {
  if (!value) return {kDefaultAtlasSide, true};
  const auto number = parse_whole_number(cli::trim_unicode_space(*value));
  if (!number) return {kDefaultAtlasSide, false};
  if (*number == 0) return {std::nullopt, true};
  if (*number <= kSmallestAtlasSide) return {kSmallestAtlasSide, true};
  // Sides beyond 32 bits mean "no practical cap".
  return {static_cast<uint32_t>(std::min<uint64_t>(*number, UINT32_MAX)), true};
}

std::optional<uint32_t> atlas_max_side() {
  // Read and warned about once per process: every frame asks.
  static const std::optional<uint32_t> side = [] {
    const std::optional<std::string> value = product_env_var("ATLAS_MAX");
    const AtlasCap cap = parse_atlas_max(value);
    if (!cap.valid) {
      log::log_warn(kRenderTarget, "KELVANO_ATLAS_MAX inválido: " + *value + "; usando " +
                                        std::to_string(kDefaultAtlasSide));
    }
    return cap.side;
  }();
  return side;
}

std::optional<uint32_t> capped_texture_side(std::optional<uint32_t> reported,
                                            std::optional<uint32_t> cap) {
  if (!cap) return reported;
  if (!reported) return cap;
  return std::min(*reported, *cap);
}

ChainError wrap_window_error(const ChainError& error) {
  return ChainError::message("janela: " + error.outermost());
}

}  // namespace vantoria_app::render
