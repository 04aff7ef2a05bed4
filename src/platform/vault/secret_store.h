#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/bytes.h"
#include "core/error/result.h"
#include "platform/vault/secret_bytes.h"

namespace vantoria_platform::vault {

// A store of named binary secrets. Every failure is CoreError::Secrets with a text. No store
// caches anything or holds a lock: each call goes to the backing store, so one store may be
// shared between threads.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The stored bytes, or nothing when the entry does not exist.
  virtual vantoria_core::Result<std::optional<SecretBytes>> get(std::string_view name) = 0;
  // Stores the bytes under the name, replacing a previous value.
  virtual vantoria_core::Status set(std::string_view name, vantoria_core::ByteView value) = 0;
  // Removes the entry; an entry that does not exist is not an error.
  virtual vantoria_core::Status remove(std::string_view name) = 0;
};

using SharedSecretStore = std::shared_ptr<SecretStore>;

}  // namespace vantoria_platform::vault
