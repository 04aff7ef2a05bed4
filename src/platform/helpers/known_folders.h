#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

namespace vantoria_platform::helpers {

// The user's home: $HOME, else the password database's entry for the real user.
std::optional<std::filesystem::path> home_dir();

// XDG base folders: $XDG_CONFIG_HOME or ~/.config, $XDG_DATA_HOME or ~/.local/share. A relative
// value of the variable is ignored, as the XDG rules ask.
std::optional<std::filesystem::path> config_home();
std::optional<std::filesystem::path> data_home();

// The program's own per-user folders (not created here): vantoria/Vantoria/config under the
// configuration home (device.toml), vantoria/Vantoria/data under the data home (the log file).
std::optional<std::filesystem::path> user_config_folder();
std::optional<std::filesystem::path> user_data_folder();

// Desktop, Documents and Downloads as xdg-user-dirs names them (user-dirs.dirs in the
// configuration home), else ~/Desktop, ~/Documents and ~/Downloads.
std::optional<std::filesystem::path> desktop_dir();
std::optional<std::filesystem::path> documents_dir();
std::optional<std::filesystem::path> downloads_dir();

// The machine data folder: $ProgramData (when set and not empty, else /var/lib) followed by
// "Vantoria". Holds service.toml and the machine vault's "secrets" folder. Not created here.
std::filesystem::path machine_data_dir();

// Creates the machine data folder (0755) with its missing parents. An existing one that we own
// is closed to writes by others: what the service runs and its secrets' folder live in it.
// Fails with the operating system's error code.
std::error_code create_machine_data_dir();

}  // namespace vantoria_platform::helpers
