#include "platform/helpers/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vantoria_platform::helpers {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> xdg_base(const char* variable, const char* fallback_under_home) {
  if (auto value = env_text(variable); value && fs::path(*value).is_absolute()) return fs::path(*value);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback_under_home;
}

// One line of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documentos". Only "$HOME/..." and
// absolute paths are valid there.
std::optional<fs::path> user_dir_from_file(const char* key, const fs::path& home) {
  auto config = config_home();
  if (!config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  const std::string prefix = std::string(key) + "=\"";
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::string value = line.substr(prefix.size());
    const auto quote = value.rfind('"');
    if (quote == std::string::npos) return std::nullopt;
    value.resize(quote);
    if (value.rfind("$HOME", 0) == 0) {
      std::string rest = value.substr(5);
      if (rest.empty() || rest == "/") return std::nullopt;  // the home itself means "disabled"
      return home / fs::path(rest).relative_path();
    }
    if (fs::path(value).is_absolute()) return fs::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<fs::path> user_dir(const char* key, const char* fallback) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  if (auto named = user_dir_from_file(key, *home)) return named;
  return *home / fallback;
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (auto home = env_text("HOME")) return fs::path(*home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  if (!found->pw_dir || !*found->pw_dir) return std::nullopt;
  return fs::path(found->pw_dir);
}

std::optional<fs::path> config_home() { return xdg_base("XDG_CONFIG_HOME", ".config"); }
std::optional<fs::path> data_home() { return xdg_base("XDG_DATA_HOME", ".local/share"); }

std::optional<fs::path> user_config_folder() {
  auto base = config_home();
  if (!base) return std::nullopt;
  return *base / "vantoria" / "Vantoria" / "config";
}

std::optional<fs::path> user_data_folder() {
  auto base = data_home();
  if (!base) return std::nullopt;
  return *base / "vantoria" / "Vantoria" / "data";
}

std::optional<fs::path> desktop_dir() { return user_dir("XDG_DESKTOP_DIR", "Desktop"); }
std::optional<fs::path> documents_dir() { return user_dir("XDG_DOCUMENTS_DIR", "Documents"); }
std::optional<fs::path> downloads_dir() { return user_dir("XDG_DOWNLOAD_DIR", "Downloads"); }

fs::path machine_data_dir() {
  return fs::path(env_text("ProgramData").value_or("/var/lib")) / "Vantoria";
}

std::error_code create_machine_data_dir() {
  const fs::path dir = machine_data_dir();
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return ec;
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return {errno, std::generic_category()};
  if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  if ((info.st_mode & 022) != 0 && info.st_uid == ::geteuid() && ::chmod(dir.c_str(), info.st_mode & 0755) != 0) {
    return {errno, std::generic_category()};
  }
  return {};
}

}  // namespace vantoria_platform::helpers
