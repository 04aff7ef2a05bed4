#pragma once

#include <iostream>

#include "core/error/chain.h"
#include "platform/vault/secret_store.h"

namespace vantoria_app::identity {

// `id`: loads or creates the identity in the given (per-user) vault and prints three lines:
// the device ID, the public key in hexadecimal and the device.toml path. The path is looked up
// after the first two lines are printed.
vantoria_core::AppResult<void> run_id_command(vantoria_platform::vault::SecretStore& store,
                                              std::ostream& out = std::cout);

}  // namespace vantoria_app::identity
