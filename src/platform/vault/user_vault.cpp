#include "platform/vault/user_vault.h"

#include <libsecret/secret.h>

#include <string>

namespace vantoria_platform::vault {
namespace {

using vantoria_core::CoreError;
using vantoria_core::Result;
using vantoria_core::Status;

const SecretSchema* vault_schema() {
  static const SecretSchema schema = {
      "vantoria",
      SECRET_SCHEMA_NONE,
      {{"entry", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Takes ownership of the GError and turns it into the vault's error.
CoreError client_error(GError* error) {
  std::string text = error ? error->message : "falha desconhecida do Secret Service";
  if (error) g_error_free(error);
  return CoreError::secrets(std::move(text));
}

}  // namespace

Result<std::optional<SecretBytes>> UserVault::get(std::string_view name) {
  const std::string entry(name);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(vault_schema(), nullptr, &error,
                                                          "entry", entry.c_str(), nullptr);
  if (error) {
    if (value) secret_value_unref(value);
    return client_error(error);
  }
  if (!value) return std::optional<SecretBytes>();
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  SecretBytes bytes({reinterpret_cast<const uint8_t*>(data), length});
  secret_value_unref(value);  // libsecret wipes its own copy
  return std::optional<SecretBytes>(std::move(bytes));
}

Status UserVault::set(std::string_view name, vantoria_core::ByteView bytes) {
  const std::string entry(name);
  const std::string label = "vantoria: " + entry;
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(bytes.data()),
                                        static_cast<gssize>(bytes.size()), "application/octet-stream");
  GError* error = nullptr;
  gboolean stored = secret_password_store_binary_sync(vault_schema(), SECRET_COLLECTION_DEFAULT,
                                                      label.c_str(), value, nullptr, &error,
                                                      "entry", entry.c_str(), nullptr);
  secret_value_unref(value);
  if (!stored || error) return client_error(error);
  return {};
}

Status UserVault::remove(std::string_view name) {
  const std::string entry(name);
  GError* error = nullptr;
  // FALSE without an error means there was nothing to remove.
  secret_password_clear_sync(vault_schema(), nullptr, &error, "entry", entry.c_str(), nullptr);
  if (error) return client_error(error);
  return {};
}

}  // namespace vantoria_platform::vault
