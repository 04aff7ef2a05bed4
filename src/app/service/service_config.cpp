#include "app/service/service_config.h"

#include "app/settings/toml_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <toml++/toml.h>

namespace vantoria_app::service {

using vantoria_core::AppResult;
using vantoria_core::ChainError;
using vantoria_core::IoError;
namespace fs = std::filesystem;

namespace {


std::string where(const toml::source_region& source) {
  return " (linha " + std::to_string(source.begin.line) + ", coluna " + std::to_string(source.begin.column) + ")";
}

ChainError os_error(int code, const std::string& context) {
  return ChainError::message(IoError::from_os(code).display()).context(context);
}

}  // namespace

std::string render_service_config(const ServiceConfig& config) {
  std::string text = "server = " + settings::toml_basic_string(config.server) + "\n";
  if (config.server_key) text += "server_key = " + settings::toml_basic_string(*config.server_key) + "\n";
  text += std::string("no_p2p = ") + (config.no_p2p ? "true" : "false") + "\n";
  return text;
}

AppResult<ServiceConfig> visit_service_config(std::string_view text) {
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return ChainError::message(std::string(error.description()) + where(error.source()));
  }
  ServiceConfig config;
  const toml::node* server = table.get("server");
  if (!server) return ChainError::message("falta a chave `server`");
  if (!server->is_string()) return ChainError::message("`server` deve ser texto" + where(server->source()));
  config.server = server->as_string()->get();
  if (const toml::node* key = table.get("server_key")) {
    if (!key->is_string()) return ChainError::message("`server_key` deve ser texto" + where(key->source()));
    config.server_key = key->as_string()->get();
  }
  const toml::node* no_p2p = table.get("no_p2p");
  if (!no_p2p) return ChainError::message("falta a chave `no_p2p`");
  if (!no_p2p->is_boolean()) return ChainError::message("`no_p2p` deve ser verdadeiro ou falso" + where(no_p2p->source()));
  config.no_p2p = no_p2p->as_boolean()->get();
  return config;
}

AppResult<ServiceConfig> load_service_config(const fs::path& data_dir) {
  const fs::path path = data_dir / kServiceConfigFile;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno, "lendo " + path.string());
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return os_error(code, "lendo " + path.string());
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return vantoria_core::with_context(visit_service_config(text), "interpretando " + path.string());
}

AppResult<void> write_service_config(const fs::path& data_dir, const ServiceConfig& config) {
  const fs::path path = data_dir / kServiceConfigFile;
  const fs::path temp = data_dir / "service.toml.tmp";
  const std::string context = "gravando " + path.string();
  const std::string text = render_service_config(config);

  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return os_error(errno, context);
  int code = ::fchmod(fd, 0644) == 0 ? 0 : errno;
  for (size_t done = 0; code == 0 && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) code = errno;
    else done += static_cast<size_t>(n);
  }
  if (code == 0 && ::fsync(fd) != 0) code = errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && ::rename(temp.c_str(), path.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlink(temp.c_str());
    return os_error(code, context);
  }
  return {};
}

}  // namespace vantoria_app::service
