#include "platform/vault/user_vault.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/log/log.h"
#include "platform/helpers/known_folders.h"
#include "platform/helpers/session_bus.h"
#include "platform/vault/machine_vault.h"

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

constexpr std::string_view kLogTarget = "vantoria_platform::vault";
constexpr const char* kSecretServiceName = "org.freedesktop.secrets";

// Asks the bus daemon one question about the Secret Service's name; false when it cannot answer.
bool bus_says_yes(GDBusConnection* bus, const char* method, GVariant* parameters, const GVariantType* reply_type,
                  bool (*answer)(GVariant*)) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, parameters, reply_type,
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!reply) {
    g_error_free(error);
    return false;
  }
  const bool yes = answer(reply);
  g_variant_unref(reply);
  return yes;
}

bool has_owner(GVariant* reply) {
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  return owned != FALSE;
}

bool lists_secret_service(GVariant* reply) {
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  bool found = false;
  const gchar* name = nullptr;
  while (!found && g_variant_iter_next(names, "&s", &name)) found = g_strcmp0(name, kSecretServiceName) == 0;
  g_variant_iter_free(names);
  return found;
}

// Takes ownership of the GError and turns it into the vault's error.
CoreError client_error(GError* error) {
  std::string text = error ? error->message : "falha desconhecida do Secret Service";
  if (error) g_error_free(error);
  return CoreError::secrets(std::move(text));
}

std::string take_message(GError* error) {
  std::string text = error ? error->message : "falha desconhecida";
  if (error) g_error_free(error);
  return text;
}

// Why the Secret Service cannot keep our entries without showing a prompt, or nothing when it
// can. Storing into a missing default keyring would have it ask for a new keyring's password,
// and reading from a locked one for the keyring's password: a prompt that can block start-up for
// as long as it stays open, and whose dismissal fails every later call.
std::optional<std::string> prompt_needed() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return "o Secret Service não respondeu: " + take_message(error);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  g_object_unref(service);
  if (error) {
    if (collection) g_object_unref(collection);
    return "o chaveiro padrão não respondeu: " + take_message(error);
  }
  if (!collection) return "não há chaveiro padrão, e criá-lo pediria uma senha";
  const bool locked = secret_collection_get_locked(collection) != FALSE;
  g_object_unref(collection);
  if (locked) return "o chaveiro padrão está trancado, e abri-lo pediria uma senha";
  return std::nullopt;
}

// The sealed files in the user's data folder, told why with one warning line.
Result<SharedSecretStore> open_sealed_files(const std::string& why) {
  const std::optional<std::filesystem::path> data = helpers::user_data_folder();
  if (!data) return CoreError::secrets(why + " e não há pasta de dados do usuário (defina HOME)");
  std::error_code ec;
  std::filesystem::create_directories(*data, ec);
  if (ec) return CoreError::secrets("criando " + data->string() + ": " + vantoria_core::IoError::from_error_code(ec).display());
  Result<std::filesystem::path> folder = private_secrets_dir(*data);
  if (!folder) return std::move(folder).error();
  vantoria_core::log::warn(kLogTarget, why + "; segredos guardados em arquivos protegidos em " + folder->string());
  return SharedSecretStore(std::make_shared<MachineVault>(std::move(folder).value()));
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

bool secret_service_reachable() {
  if (!helpers::session_bus_known()) return false;  // asking would start a bus of our own
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_error_free(error);
    return false;
  }
  const bool reachable =
      bus_says_yes(bus, "NameHasOwner", g_variant_new("(s)", kSecretServiceName), G_VARIANT_TYPE("(b)"),
                   has_owner) ||
      bus_says_yes(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), lists_secret_service);
  g_object_unref(bus);
  return reachable;
}

Result<SharedSecretStore> open_user_vault() {
  if (!helpers::session_bus_known()) return open_sealed_files("sem barramento de sessão D-Bus");
  if (!secret_service_reachable()) return open_sealed_files("Secret Service indisponível");
  if (std::optional<std::string> why = prompt_needed()) return open_sealed_files("Secret Service sem chaveiro utilizável: " + *why);
  return SharedSecretStore(std::make_shared<UserVault>());
}

}  // namespace vantoria_platform::vault
