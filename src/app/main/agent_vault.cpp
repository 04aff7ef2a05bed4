#include "app/main/agent_vault.h"

#include "platform/vault/handover.h"
#include "platform/vault/machine_vault.h"

namespace vantoria_app::main {

using vantoria_core::AppResult;
using vantoria_core::ChainError;
namespace vault = vantoria_platform::vault;

AppResult<std::shared_ptr<vault::SecretStore>> open_agent_vault() {
  auto fd = vault::handover_fd_from_environment();
  if (!fd) return ChainError::from(std::move(fd).error());
  if (*fd) {
    auto handed = vault::read_handover(**fd);
    if (!handed) return ChainError::from(std::move(handed).error());
    return std::shared_ptr<vault::SecretStore>(std::move(*handed));
  }
  auto opened = vault::open_machine_vault();
  if (!opened) return ChainError::from(std::move(opened).error());
  return std::shared_ptr<vault::SecretStore>(std::move(*opened));
}

}  // namespace vantoria_app::main
