#include "app/settings/device_config.h"

#include "app/settings/toml_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <toml++/toml.h>

#include "app/cli/utf8.h"
#include "platform/helpers/known_folders.h"

namespace vantoria_app::settings {

using vantoria_core::AppResult;
using vantoria_core::ChainError;
using vantoria_core::IoError;

namespace {

const char* const kNoFolder = "não foi possível determinar o diretório de configuração do usuário";

ChainError os_error(int code, const std::string& context) {
  return ChainError::message(IoError::from_os(code).display()).context(context);
}

// The whole file, or the errno of the failed call.
vantoria_core::Result<std::string, int> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return code;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return text;
}

// Creates or truncates the file and writes all of `text`; the errno of a failure.
std::optional<int> write_whole_file(const std::filesystem::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return code;
    }
    done += static_cast<size_t>(put);
  }
  if (::close(fd) != 0) return errno;
  return std::nullopt;
}

std::string position_of(const toml::source_region& source) {
  return " (line " + std::to_string(source.begin.line) + ", column " +
         std::to_string(source.begin.column) + ")";
}

std::string type_name(toml::node_type type) {
  switch (type) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "floating point";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    case toml::node_type::none: break;
  }
  return "nothing";
}

std::string wrong_type(const char* key, const toml::node& node, const char* expected) {
  return "invalid type: " + type_name(node.type()) + ", expected " + expected + " for key `" +
         key + "` in struct DeviceConfig" + position_of(node.source());
}

// The two keys of the root table; other keys are parsed and ignored.
vantoria_core::Result<DeviceConfig, std::string> read_keys(const std::string& text) {
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::string(error.description()) + position_of(error.source());
  }
  DeviceConfig config;
  if (const toml::node* node = table.get("allow_control")) {
    if (!node->is_boolean()) return wrong_type("allow_control", *node, "a boolean");
    config.allow_control = node->as_boolean()->get();
  }
  if (const toml::node* node = table.get("renderer")) {
    if (!node->is_string()) return wrong_type("renderer", *node, "a string");
    config.renderer = node->as_string()->get();
  }
  return config;
}

}  // namespace

AppResult<std::filesystem::path> device_config_path() {
  // Both per-user folders must be known; the data folder holds the log beside these settings.
  auto config = vantoria_platform::helpers::user_config_folder();
  auto data = vantoria_platform::helpers::user_data_folder();
  if (!config || !data) return ChainError::message(kNoFolder);
  return *config / "device.toml";
}

AppResult<DeviceConfig> load_device_config() {
  auto path = device_config_path();
  if (!path) return std::move(path).error();
  return load_device_config_from(*path);
}

AppResult<DeviceConfig> load_device_config_from(const std::filesystem::path& path) {
  struct stat metadata;
  if (::stat(path.c_str(), &metadata) != 0) return DeviceConfig{};  // missing: the defaults

  auto text = read_whole_file(path);
  if (!text) return os_error(text.error(), "lendo " + path.string());
  if (!cli::is_valid_utf8(*text)) {
    return ChainError::message("o arquivo não é texto UTF-8 válido").context("lendo " + path.string());
  }
  auto config = read_keys(*text);
  if (!config) return ChainError::message(config.error()).context("interpretando " + path.string());
  return *config;
}

AppResult<void> save_device_config(const DeviceConfig& config) {
  auto path = device_config_path();
  if (!path) return std::move(path).error();
  return save_device_config_to(*path, config);
}

AppResult<void> save_device_config_to(const std::filesystem::path& path,
                                      const DeviceConfig& config) {
  const std::filesystem::path folder = path.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    return ChainError::message(IoError::from_error_code(ec).display())
        .context("criando " + folder.string());
  }
  if (auto code = write_whole_file(path, render_device_config(config))) {
    return os_error(*code, "gravando " + path.string());
  }
  return {};
}

std::string render_device_config(const DeviceConfig& config) {
  std::string text = std::string("allow_control = ") + (config.allow_control ? "true" : "false") + "\n";
  if (config.renderer) text += "renderer = " + toml_basic_string(*config.renderer) + "\n";
  return text;
}

}  // namespace vantoria_app::settings
