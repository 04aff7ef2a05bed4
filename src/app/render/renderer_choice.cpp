#include "app/render/renderer_choice.h"

#include <atomic>
#include <cstdlib>

#include "app/cli/utf8.h"
#include "app/log/log_events.h"

namespace vantoria_app::render {

using vantoria_core::AppResult;
using vantoria_core::ChainError;

namespace {

constexpr uint8_t kUnset = 0xFF;
std::atomic<uint8_t> recorded_choice{kUnset};  // set once, by the first successful choice

}  // namespace

std::string_view renderer_name(Renderer renderer) {
  switch (renderer) {
    case Renderer::Auto: return "Auto";
    case Renderer::GpuEngine: return "GpuEngine";
    case Renderer::OpenGl: return "OpenGl";
    case Renderer::Software: return "Software";
  }
  return "Auto";
}

std::optional<std::string> product_env_var(std::string_view suffix) {
  for (const char* prefix : {"KELVANO_", "ORVESTA_", "TALUMEN_"}) {
    const std::string name = prefix + std::string(suffix);
    const char* value = std::getenv(name.c_str());
    if (value && cli::is_valid_utf8(value)) return std::string(value);
  }
  return std::nullopt;
}

AppResult<Renderer> parse_renderer_name(std::string_view text) {
  std::string word(cli::trim_unicode_space(text));
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (word.empty() || word == "auto") return Renderer::Auto;
  if (word == "vulkan") return Renderer::GpuEngine;
  if (word == "opengl" || word == "gl") return Renderer::OpenGl;
  if (word == "software" || word == "cpu" || word == "warp") return Renderer::Software;
  return ChainError::message("motor de vídeo desconhecido: " + word +
                             " (use auto, vulkan, opengl ou software)");
}

AppResult<Renderer> choose_renderer(const std::optional<std::string>& command_line,
                                    const std::optional<std::string>& device_config) {
  const std::optional<std::string> environment = product_env_var("RENDERER");
  const std::optional<std::string>* chosen = nullptr;
  const char* source = "padrão";
  if (command_line) {
    chosen = &command_line;
    source = "linha de comando";
  } else if (environment) {
    chosen = &environment;
    source = "KELVANO_RENDERER";
  } else if (device_config) {
    chosen = &device_config;
    source = "device.toml";
  }
  Renderer renderer = Renderer::Auto;
  if (chosen) {
    auto parsed = parse_renderer_name(**chosen);
    if (!parsed) return std::move(parsed).error();
    renderer = *parsed;
  }
  uint8_t expected = kUnset;
  recorded_choice.compare_exchange_strong(expected, static_cast<uint8_t>(renderer));
  log::log_info("vantoria_app::render", "motor de vídeo",
           {{"choice", std::string(renderer_name(renderer))}, {"source", source}});
  return renderer;
}

Renderer current_renderer() {
  const uint8_t value = recorded_choice.load();
  return value == kUnset ? Renderer::Auto : static_cast<Renderer>(value);
}

}  // namespace vantoria_app::render
