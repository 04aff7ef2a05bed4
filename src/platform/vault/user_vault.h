#pragma once

#include "platform/vault/secret_store.h"

namespace vantoria_platform::vault {

// The current user's vault: items of the Secret Service (the desktop keyring) under the schema
// "vantoria", one item per entry, told apart by the attribute "entry".
class UserVault final : public SecretStore {
 public:
  vantoria_core::Result<std::optional<SecretBytes>> get(std::string_view name) override;
  vantoria_core::Status set(std::string_view name, vantoria_core::ByteView value) override;
  vantoria_core::Status remove(std::string_view name) override;
};

// Whether a Secret Service answers on the session bus (running, or started on demand); false
// without a known session bus.
bool secret_service_reachable();

// The user's vault: the Secret Service when one is reachable and its default keyring exists and
// is open; otherwise (no session bus, a plain shell, SSH, a server without a desktop session, a
// keyring that would ask for a password) the sealed files of the machine vault's format, in the "secrets"
// folder (0700) of the user's data folder, with one warning line saying why. Never shows a
// prompt. Secrets on error.
vantoria_core::Result<SharedSecretStore> open_user_vault();

}  // namespace vantoria_platform::vault
