#include "app/service/service_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/helpers/process.h"

namespace vantoria_app::service {

using vantoria_core::AppResult;
using vantoria_core::ChainError;
using vantoria_core::IoError;
namespace fs = std::filesystem;

namespace {

ChainError os_error(int code) { return ChainError::message(IoError::from_os(code).display()); }

int write_file(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  int code = ::fchmod(fd, 0644) == 0 ? 0 : errno;
  for (size_t done = 0; code == 0 && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) code = errno;
    else done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && code == 0) code = errno;
  return code;
}

std::optional<ServiceState> state_from_systemd(std::string_view active) {
  if (active == "active" || active == "reloading") return ServiceState::Running;
  if (active == "inactive" || active == "failed") return ServiceState::Stopped;
  if (active == "activating") return ServiceState::StartPending;
  if (active == "deactivating") return ServiceState::StopPending;
  return std::nullopt;
}

// "Key=value" lines of `systemctl show`.
std::string property(const std::string& text, std::string_view key) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      return std::string(line.substr(key.size() + 1));
    }
    at = end + 1;
  }
  return {};
}

}  // namespace

std::string_view service_state_name(ServiceState state) {
  switch (state) {
    case ServiceState::Stopped: return "Stopped";
    case ServiceState::StartPending: return "StartPending";
    case ServiceState::StopPending: return "StopPending";
    case ServiceState::Running: return "Running";
    case ServiceState::ContinuePending: return "ContinuePending";
    case ServiceState::PausePending: return "PausePending";
    case ServiceState::Paused: return "Paused";
  }
  return "?";
}

std::string systemd_quote(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '%': out += "%%"; break;
      case '$': out += "$$"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string render_unit_file(const ServiceDefinition& definition) {
  std::string exec;
  for (const auto& word : definition.command) exec += (exec.empty() ? "" : " ") + systemd_quote(word);
  return "# " + definition.description + "\n"
         "[Unit]\n"
         "Description=" + definition.display_name + "\n"
         "After=systemd-logind.service network-online.target\n"
         "Wants=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" + exec + "\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

AppResult<std::string> SystemdServiceManager::systemctl(std::vector<std::string> args) {
  args.insert(args.begin(), systemctl_);
  auto ran = vantoria_platform::helpers::run_program(args);
  if (!ran) return ChainError::from(std::move(ran).error());
  if (ran->exit_code != 0) {
    std::string words;
    for (size_t i = 1; i < args.size(); ++i) words += " " + args[i];
    return ChainError::message("systemctl" + words + " terminou com o código " + std::to_string(ran->exit_code));
  }
  return std::move(ran->out);
}

AppResult<void> SystemdServiceManager::check_admin() {
  if (::access(unit_dir_.c_str(), W_OK) != 0) return os_error(errno);
  return {};
}

AppResult<void> SystemdServiceManager::create(const ServiceDefinition& definition) {
  const fs::path unit = unit_path();
  struct stat info {};
  if (::lstat(unit.c_str(), &info) == 0) return os_error(EEXIST);
  const fs::path temp = unit_dir_ / ".Vantoria.service.tmp";
  if (int code = write_file(temp, render_unit_file(definition)); code != 0) {
    ::unlink(temp.c_str());
    return os_error(code);
  }
  // Only a complete unit appears, and only where none was.
  if (::link(temp.c_str(), unit.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return os_error(code);
  }
  ::unlink(temp.c_str());
  auto reloaded = systemctl({"daemon-reload"});
  auto enabled = reloaded ? systemctl({"enable", kUnitFile}) : std::move(reloaded);
  if (!enabled) {
    ::unlink(unit.c_str());
    (void)systemctl({"daemon-reload"});
    return std::move(enabled).error();
  }
  return {};
}

AppResult<std::optional<ServiceState>> SystemdServiceManager::query() {
  auto shown = systemctl({"show", kUnitFile, "--property=LoadState,ActiveState"});
  if (!shown) return std::move(shown).error();
  const std::string load = property(*shown, "LoadState");
  if (load == "not-found") return std::optional<ServiceState>();
  const std::string active = property(*shown, "ActiveState");
  auto state = state_from_systemd(active);
  if (!state) return ChainError::message("estado desconhecido do serviço: " + active);
  return std::optional<ServiceState>(*state);
}

void SystemdServiceManager::stop() { (void)systemctl({"stop", kUnitFile}); }

AppResult<void> SystemdServiceManager::remove() {
  (void)systemctl({"disable", kUnitFile});
  if (::unlink(unit_path().c_str()) != 0 && errno != ENOENT) return os_error(errno);
  (void)systemctl({"daemon-reload"});
  return {};
}

}  // namespace vantoria_app::service
