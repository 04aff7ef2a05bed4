#include "app/service/service_log.h"

#include "app/log/log_events.h"

namespace vantoria_app::service {
namespace {
constexpr const char* kTarget = "vantoria_app::service";
}

void log_service_installed(const std::string& name) {
  log::log_info(kTarget, "serviço instalado; inicie com: systemctl start " + name + " (ou reinicie a máquina)");
}
void log_service_removed() { log::log_info(kTarget, "serviço removido"); }
void log_no_service_config(const std::string& error_chain) {
  log::log_warn(kTarget, "sem configuração do serviço (" + error_chain + "); nada a fazer");
}
void log_service_running() { log::log_info(kTarget, "serviço em execução; supervisionando o agente"); }
void log_agent_launch_failed(const std::string& desktop, const std::string& error) {
  log::log_warn(kTarget, "não foi possível lançar o agente no desktop " + desktop + ": " + error);
}
void log_agent_secrets_changed(const std::string& desktop) {
  log::log_info(kTarget, "a senha fixa da máquina mudou; o agente do desktop " + desktop + " é substituído");
}
void log_service_stopping() { log::log_info(kTarget, "serviço parando"); }
void log_service_failed(const std::string& error_chain) {
  log::log_warn(kTarget, "serviço terminou com erro: " + error_chain);
}

}  // namespace vantoria_app::service
