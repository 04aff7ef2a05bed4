#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/chain.h"

namespace vantoria_app::service {

inline constexpr const char* kServiceConfigFile = "service.toml";

// The relay settings the service hands to its agent, kept in service.toml in the machine data
// folder.
struct ServiceConfig {
  std::string server;                     // relay address, host:port
  std::optional<std::string> server_key;  // relay public key, 64 hex characters
  bool no_p2p = false;
  bool operator==(const ServiceConfig&) const = default;
};

// The fixed form: `server`, `server_key` (left out when absent) and `no_p2p`, one line each.
std::string render_service_config(const ServiceConfig& config);

// Reads the top-level table: `server` (string) and `no_p2p` (boolean) required, `server_key`
// (string) optional, other keys ignored. Errors are plain texts of the TOML reader.
vantoria_core::AppResult<ServiceConfig> visit_service_config(std::string_view text);

// service.toml in the given machine data folder; contexts "lendo <path>", "interpretando <path>".
vantoria_core::AppResult<ServiceConfig> load_service_config(const std::filesystem::path& data_dir);

// Replaces service.toml through a temporary file and a rename; the file is 0644 (the service
// runs as root and only root may change what it starts). Context "gravando <path>".
vantoria_core::AppResult<void> write_service_config(const std::filesystem::path& data_dir,
                                                    const ServiceConfig& config);

}  // namespace vantoria_app::service
