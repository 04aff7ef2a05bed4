#pragma once

#include <cstdint>
#include <iostream>
#include <optional>
#include <string_view>

#include "app/cli/cli.h"
#include "core/crypto/secret.h"
#include "core/error/chain.h"
#include "platform/vault/secret_store.h"

namespace vantoria_app::identity {

// Vault entry of the 32-byte key derived from the fixed password (never the password itself).
inline constexpr const char* kUnattendedEntry = "unattended";
inline constexpr size_t kMinimumPasswordLength = 8;  // in Unicode characters

// The number of characters of a UTF-8 text (bytes that do not continue a character).
size_t count_characters(std::string_view text);

// The stored key, or nothing when unattended access is off. A stored value of the wrong length
// is an error.
vantoria_core::AppResult<std::optional<vantoria_core::crypto::SecretKey>> load_unattended_material(
    vantoria_platform::vault::SecretStore& store);

// Checks the password (at least 8 characters, no white space at either end), derives its key
// for this device ID (slow: keep it off the user-interface thread), stores and returns it.
vantoria_core::AppResult<vantoria_core::crypto::SecretKey> store_unattended_password(
    vantoria_platform::vault::SecretStore& store, uint32_t device_id, std::string_view password);

// Removes the stored key; removing an absent one succeeds.
vantoria_core::AppResult<void> remove_unattended_password(vantoria_platform::vault::SecretStore& store);

// `unattended set|off|status` on the given vault (and `service set-password` with the machine
// vault): loads or creates the device identity first, asks for the password twice on the
// terminal for Set, and prints the outcome on `out`.
vantoria_core::AppResult<void> unattended_command(cli::UnattendedAction action,
                                                  vantoria_platform::vault::SecretStore& store,
                                                  std::ostream& out = std::cout);

}  // namespace vantoria_app::identity
