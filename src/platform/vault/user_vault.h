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

}  // namespace vantoria_platform::vault
