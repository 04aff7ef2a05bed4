#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/error/chain.h"

namespace vantoria_app::settings {

// The per-user settings kept in device.toml.
struct DeviceConfig {
  bool allow_control = true;            // the client lets a technician drive mouse and keyboard
  std::optional<std::string> renderer;  // video engine for the windows, as the user named it
  bool operator==(const DeviceConfig&) const = default;
};

// vantoria/Vantoria/config/device.toml under the user's configuration folder.
vantoria_core::AppResult<std::filesystem::path> device_config_path();

// A missing file gives the defaults; an unreadable or malformed one is an error.
vantoria_core::AppResult<DeviceConfig> load_device_config();
vantoria_core::AppResult<DeviceConfig> load_device_config_from(const std::filesystem::path& path);

// Writes the whole file in its fixed form, creating the folders first.
vantoria_core::AppResult<void> save_device_config(const DeviceConfig& config);
vantoria_core::AppResult<void> save_device_config_to(const std::filesystem::path& path,
                                                     const DeviceConfig& config);

// The fixed form: `allow_control` then `renderer` (left out when absent), one line each.
std::string render_device_config(const DeviceConfig& config);

}  // namespace vantoria_app::settings
