#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/vault/secret_store.h"

namespace vantoria_platform::vault {

// The machine's vault: one sealed file per entry, "<name>.bin" in the folder "secrets" of the
// machine data folder. A file holds a random 24-byte nonce followed by the XChaCha20-Poly1305
// ciphertext of the value under the machine key, a random 32-byte key in "machine.key" beside
// the entries. Folder 0700, files 0600, so only the owner (root, for the service) reads them.
class MachineVault final : public SecretStore {
 public:
  explicit MachineVault(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }

  vantoria_core::Result<std::optional<SecretBytes>> get(std::string_view name) override;
  vantoria_core::Status set(std::string_view name, vantoria_core::ByteView value) override;
  vantoria_core::Status remove(std::string_view name) override;

 private:
  std::filesystem::path folder_;
};

// The machine data folder's "secrets" folder, created (0700) with its missing parents.
vantoria_core::Result<std::filesystem::path> machine_secrets_dir();

// "<parent>/secrets" (the parent must exist), created 0700; one of ours open to others is closed.
vantoria_core::Result<std::filesystem::path> private_secrets_dir(const std::filesystem::path& parent);

// The vault of the machine data folder; its folder is created at once.
vantoria_core::Result<std::unique_ptr<MachineVault>> open_machine_vault();

// "<folder>/<name>.bin"; names are ASCII letters, digits, '-' and '_', at least one.
vantoria_core::Result<std::filesystem::path> machine_vault_entry_path(const std::filesystem::path& folder,
                                                                      std::string_view name);

// Name of the machine key file inside the vault's folder.
inline constexpr const char* kMachineKeyFile = "machine.key";

}  // namespace vantoria_platform::vault
