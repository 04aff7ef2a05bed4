#pragma once

#include <memory>

#include "core/error/chain.h"
#include "platform/vault/secret_store.h"

namespace vantoria_app::main {

// The vault of `host --agent`. Started by the service, the agent runs as the session's user and
// cannot read the machine vault: the service hands it the entries on the descriptor named by
// VANTORIA_AGENT_SECRETS_FD, which is read to its end and closed here. Without that variable (an
// agent started by hand as root) the machine vault itself is opened.
vantoria_core::AppResult<std::shared_ptr<vantoria_platform::vault::SecretStore>> open_agent_vault();

}  // namespace vantoria_app::main
