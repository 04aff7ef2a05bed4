#include "app/identity/id_command.h"

#include "app/identity/device_identity.h"
#include "app/settings/device_config.h"

namespace vantoria_app::identity {

using vantoria_core::AppResult;

namespace {

std::string lower_hex(std::span<const uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0x0F];
  }
  return text;
}

}  // namespace

AppResult<void> run_id_command(vantoria_platform::vault::SecretStore& store, std::ostream& out) {
  auto identity = load_or_create_device_key(store);
  if (!identity) return std::move(identity).error();
  out << "ID deste dispositivo: " << vantoria_core::id::format_device_id(identity->device_id()) << "\n"
      << "Chave pública:        " << lower_hex(identity->public_key()) << "\n";
  out.flush();
  auto path = settings::device_config_path();
  if (!path) return std::move(path).error();
  out << "Configuração em:      " << path->string() << "\n";
  return {};
}

}  // namespace vantoria_app::identity
