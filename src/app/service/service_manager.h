#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/chain.h"

namespace vantoria_app::service {

// The service's name in every text, and its systemd unit.
inline constexpr const char* kServiceName = "Vantoria";
inline constexpr const char* kUnitFile = "Vantoria.service";
inline constexpr const char* kServiceDisplayName = "Kelvano (acesso não supervisionado)";
inline constexpr const char* kServiceDescription =
    "Permite acesso remoto não supervisionado, inclusive na tela de login.";

// The states a service reports, with their usual names and numbers.
enum class ServiceState : uint8_t {
  Stopped = 1,
  StartPending,
  StopPending,
  Running,
  ContinuePending,
  PausePending,
  Paused,
};
std::string_view service_state_name(ServiceState state);

// What gets registered: the service starts with the machine and runs `command`.
struct ServiceDefinition {
  std::string name = kServiceName;
  std::string display_name = kServiceDisplayName;
  std::string description = kServiceDescription;
  std::vector<std::string> command;  // executable path first
};

// The machine's service manager, as install, uninstall and status use it.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Fails without the right to register services.
  virtual vantoria_core::AppResult<void> check_admin() = 0;
  // Registers the service for automatic start, without starting it. An existing one is an error.
  virtual vantoria_core::AppResult<void> create(const ServiceDefinition& definition) = 0;
  // The state of the installed service; nothing when no such service is installed.
  virtual vantoria_core::AppResult<std::optional<ServiceState>> query() = 0;
  // Asks the service to stop and waits for it; failures are ignored.
  virtual void stop() = 0;
  // Unregisters the service.
  virtual vantoria_core::AppResult<void> remove() = 0;
};

// systemd: a unit file "Vantoria.service" in `unit_dir`, enabled for multi-user.target, of type
// notify; state from `systemctl show`. `systemctl` names the program to run for it.
class SystemdServiceManager final : public ServiceManager {
 public:
  explicit SystemdServiceManager(std::filesystem::path unit_dir = "/etc/systemd/system",
                                 std::string systemctl = "systemctl")
      : unit_dir_(std::move(unit_dir)), systemctl_(std::move(systemctl)) {}

  vantoria_core::AppResult<void> check_admin() override;
  vantoria_core::AppResult<void> create(const ServiceDefinition& definition) override;
  vantoria_core::AppResult<std::optional<ServiceState>> query() override;
  void stop() override;
  vantoria_core::AppResult<void> remove() override;

  std::filesystem::path unit_path() const { return unit_dir_ / kUnitFile; }

 private:
  vantoria_core::AppResult<std::string> systemctl(std::vector<std::string> args);

  std::filesystem::path unit_dir_;
  std::string systemctl_;
};

// The unit file's text for a definition.
std::string render_unit_file(const ServiceDefinition& definition);

// One word of an ExecStart= line: in double quotes, with backslash, quote, '%' and '$' escaped.
std::string systemd_quote(std::string_view word);

}  // namespace vantoria_app::service
