#pragma once
// Which video engine opens a window: the attempts for a choice and a window profile, the GPU
// engine's adapter and limits, and the GUI's texture-side cap.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/render/renderer_choice.h"
#include "core/error/chain.h"
#include "core/error/debug_writer.h"
#include "core/error/result.h"

namespace vantoria_app::render {


inline constexpr std::string_view kRenderTarget = "vantoria_app::render";

// The one-word names of the two back ends, as the parse error and the engine report use them.
inline constexpr std::string_view kGpuEngineName = "vulkan";
inline constexpr std::string_view kOpenGlName = "opengl";

// How a window is started: the client window is Robust, the support and player windows Fast.
// It only matters for Auto.
enum class WindowProfile : uint8_t { Robust = 0, Fast = 1 };
using RenderProfile = WindowProfile;
std::string_view window_profile_name(WindowProfile profile);  // "Robust", "Fast"
// The diagnostic rendering: the variant's name alone.
void write_debug(vantoria_core::DebugWriter& w, WindowProfile profile);

enum class RenderBackend : uint8_t { OpenGl = 0, GpuEngine = 1 };
std::string_view render_backend_name(RenderBackend backend);  // "OpenGl", "GpuEngine"

// One way of opening a window; `software` only with GpuEngine (the CPU adapter).
struct Attempt {
  RenderBackend renderer = RenderBackend::GpuEngine;
  bool software = false;
  bool operator==(const Attempt&) const = default;
};
// "Attempt { renderer: GpuEngine, software: true }"
std::string attempt_text(const Attempt& attempt);

// The three attempts in the order to try them. `remote_session` is only asked for Auto + Fast.
std::vector<Attempt> renderer_candidates(Renderer renderer, WindowProfile profile,
                                         bool remote_session);
std::vector<Attempt> renderer_candidates(Renderer renderer, WindowProfile profile);

// One graphics adapter as the GPU engine enumerates it.
enum class AdapterType : uint8_t { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };
std::string_view adapter_type_name(AdapterType type);  // "DiscreteGpu", "Cpu", ...

struct AdapterInfo {
  std::string name;
  AdapterType type = AdapterType::Other;
  uint32_t max_texture_side = 0;  // largest 2D texture side the adapter reports
};

// The first CPU-type adapter (its index), or
// "esta máquina não tem adaptador de vídeo por software (lavapipe)".
vantoria_core::Result<size_t, std::string> choose_software_adapter(
    const std::vector<AdapterInfo>& adapters);

// The hardware adapter the GPU engine opens by itself: discrete, then integrated, then any
// other non-CPU adapter. None: the error text.
vantoria_core::Result<size_t, std::string> choose_hardware_adapter(
    const std::vector<AdapterInfo>& adapters);

// What is asked of the device the GPU engine opens: its largest 2D texture side, at most 8192.
struct DeviceLimits {
  uint32_t max_texture_side = 0;
};
DeviceLimits gpu_device_limits(const AdapterInfo& adapter);

// The texture-side cap from an environment value (absent → 2048; 0 → no cap; 1..1024 → 1024;
// above → the number). `valid` is false for anything else, which also gives 2048.
struct AtlasCap {
  std::optional<uint32_t> side;
  bool valid = true;
};
AtlasCap parse_atlas_max(const std::optional<std::string>& value);

// The cap of this process: read from KELVANO_ATLAS_MAX (and its sibling prefixes) on first use,
// warned about once when bad, then kept.
std::optional<uint32_t> atlas_max_side();

// The texture side the GUI works with: the reported one lowered to the cap.
std::optional<uint32_t> capped_texture_side(std::optional<uint32_t> reported,
                                            std::optional<uint32_t> cap);

// "janela: {}" with the error's outermost text.
vantoria_core::ChainError wrap_window_error(const vantoria_core::ChainError& error);

}  // namespace vantoria_app::render
