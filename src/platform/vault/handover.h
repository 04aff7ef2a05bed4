#pragma once
// Machine-vault entries handed from the service (root) to the agent it starts as the session's
// user, who cannot read the machine vault. They travel over a pipe the agent inherits; only the
// descriptor's number is in its environment, never a secret.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/error/result.h"
#include "platform/vault/secret_store.h"

namespace vantoria_platform::vault {

// Names the inherited descriptor the agent reads its secrets from.
inline constexpr const char* kAgentSecretsFdVariable = "VANTORIA_AGENT_SECRETS_FD";

// A handover fits in one atomic pipe write, so the service never waits on its agent.
inline constexpr size_t kMaxHandoverSize = 4096;

struct HandedSecret {
  std::string name;  // at most 255 bytes
  SecretBytes value;
};

// One version byte (1), then for each entry: name length (1 byte), name, value length (4 bytes,
// big-endian), value. An absent entry is simply not there.
SecretBytes encode_handover(std::span<const HandedSecret> entries);
vantoria_core::Result<std::vector<HandedSecret>> decode_handover(vantoria_core::ByteView bytes);

// The handed-over entries as a read-only vault: the service alone writes the machine vault.
class HandedOverVault final : public SecretStore {
 public:
  explicit HandedOverVault(std::vector<HandedSecret> entries) : entries_(std::move(entries)) {}

  vantoria_core::Result<std::optional<SecretBytes>> get(std::string_view name) override;
  vantoria_core::Status set(std::string_view name, vantoria_core::ByteView value) override;
  vantoria_core::Status remove(std::string_view name) override;

 private:
  std::vector<HandedSecret> entries_;
};

// Reads the pipe `fd` to its end, closes it (success or not) and decodes what came.
vantoria_core::Result<std::unique_ptr<HandedOverVault>> read_handover(int fd);

// The descriptor named by VANTORIA_AGENT_SECRETS_FD; nothing when the variable is not set.
vantoria_core::Result<std::optional<int>> handover_fd_from_environment();

}  // namespace vantoria_platform::vault
