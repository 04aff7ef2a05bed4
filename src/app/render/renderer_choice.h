#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/chain.h"

namespace vantoria_app::render {

// The user's video-engine choice for the windows.
enum class Renderer : uint8_t { Auto, GpuEngine, OpenGl, Software };

// The variant's name as the log shows it ("Auto", "GpuEngine", ...).
std::string_view renderer_name(Renderer renderer);

// The first of KELVANO_<suffix>, ORVESTA_<suffix>, TALUMEN_<suffix> that is set with valid
// UTF-8 (an empty value counts as set).
std::optional<std::string> product_env_var(std::string_view suffix);

// Trimmed, ASCII case ignored: "auto" or nothing, "vulkan", "opengl"/"gl",
// "software"/"cpu"/"warp". Anything else: "motor de vídeo desconhecido: ..." with the words.
vantoria_core::AppResult<Renderer> parse_renderer_name(std::string_view text);

// Settles the choice once: --renderer, else the environment, else device.toml, else Auto. Only
// the chosen source is parsed. Records the result for the window launchers and logs it.
vantoria_core::AppResult<Renderer> choose_renderer(const std::optional<std::string>& command_line,
                                                   const std::optional<std::string>& device_config);

// The recorded choice; Auto before choose_renderer succeeded.
Renderer current_renderer();

}  // namespace vantoria_app::render
