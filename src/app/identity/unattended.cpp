#include "app/identity/unattended.h"

#include "app/cli/utf8.h"
#include "app/identity/device_identity.h"
#include "core/crypto/crypto.h"
#include "platform/console/password_prompt.h"

namespace vantoria_app::identity {

using vantoria_core::AppResult;
using vantoria_core::ChainError;
using vantoria_core::with_context;
using vantoria_platform::vault::SecretStore;
using vantoria_platform::vault::SecretText;
namespace crypto = vantoria_core::crypto;
namespace id = vantoria_core::id;

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point that starts at `at` in valid UTF-8.
char32_t code_point_at(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return lead;
  if (lead < 0xE0) return ((lead & 0x1F) << 6) | (byte(1) & 0x3F);
  if (lead < 0xF0) return ((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
  return ((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool has_outer_white_space(std::string_view text) {
  if (text.empty()) return false;
  size_t last = text.size() - 1;
  while (last > 0 && is_continuation(static_cast<unsigned char>(text[last]))) --last;
  return is_white_space(code_point_at(text, 0)) || is_white_space(code_point_at(text, last));
}

// Without a terminal (a script, a service manager) the answer is a line of the standard input.
AppResult<SecretText> answer_from_input(const char* context) {
  auto line = with_context(vantoria_platform::console::read_input_line(), context);
  if (!line) return std::move(line).error();
  if (!*line) {
    return ChainError::message(
               "não há terminal para perguntar; rode num terminal, ou passe a senha e a confirmação na "
               "entrada padrão, uma por linha")
        .context(context);
  }
  return std::move(**line);
}

AppResult<SecretText> ask(const char* prompt, const char* context) {
  auto answer = vantoria_platform::console::has_terminal()
                    ? with_context(vantoria_platform::console::read_password(prompt), context)
                    : answer_from_input(context);
  if (!answer) return std::move(answer).error();
  if (!cli::is_valid_utf8(answer->view())) {
    return ChainError::message("a resposta não é um texto UTF-8 válido").context(context);
  }
  return std::move(answer).value();
}

AppResult<void> set_command(const DeviceIdentity& identity, SecretStore& store, std::ostream& out) {
  auto password = ask("Senha fixa: ", "lendo a senha");
  if (!password) return std::move(password).error();
  auto confirmation = ask("Confirme:   ", "lendo a confirmação");
  if (!confirmation) return std::move(confirmation).error();
  if (password->view() != confirmation->view()) return ChainError::message("as senhas não conferem");

  const id::DeviceId device_id = identity.device_id();
  auto key = store_unattended_password(store, device_id.value, password->view());
  if (!key) return std::move(key).error();
  key->wipe();
  out << "Acesso não supervisionado ATIVADO para o ID " << id::format_device_id(device_id) << ".\n"
      << "A senha não foi gravada; só o material derivado, no cofre.\n";
  return {};
}

}  // namespace

size_t count_characters(std::string_view text) {
  size_t count = 0;
  for (unsigned char byte : text) count += is_continuation(byte) ? 0 : 1;
  return count;
}

AppResult<std::optional<crypto::SecretKey>> load_unattended_material(SecretStore& store) {
  auto stored = with_context(store.get(kUnattendedEntry), "lendo o acesso não supervisionado no cofre");
  if (!stored) return std::move(stored).error();
  if (!stored->has_value()) return std::optional<crypto::SecretKey>();
  const auto& bytes = **stored;
  if (bytes.size() != crypto::SecretKey::size()) {
    return ChainError::message("material da senha fixa no cofre tem tamanho inválido");
  }
  return std::optional<crypto::SecretKey>(crypto::SecretKey(std::span<const uint8_t, 32>(bytes.data(), 32)));
}

AppResult<crypto::SecretKey> store_unattended_password(SecretStore& store, uint32_t device_id,
                                                       std::string_view password) {
  if (count_characters(password) < kMinimumPasswordLength) {
    return ChainError::message("a senha fixa precisa ter pelo menos " + std::to_string(kMinimumPasswordLength) +
                               " caracteres");
  }
  if (has_outer_white_space(password)) {
    return ChainError::message("a senha fixa não pode começar nem terminar com espaço");
  }
  crypto::SecretKey key = crypto::derive_password_key(
      {reinterpret_cast<const uint8_t*>(password.data()), password.size()}, id::DeviceId{device_id});
  auto saved = with_context(store.set(kUnattendedEntry, key.view()), "guardando o acesso não supervisionado no cofre");
  if (!saved) return std::move(saved).error();  // the key is wiped as it goes out of scope
  return key;
}

AppResult<void> remove_unattended_password(SecretStore& store) {
  return with_context(store.remove(kUnattendedEntry), "removendo o acesso não supervisionado do cofre");
}

AppResult<void> unattended_command(cli::UnattendedAction action, SecretStore& store, std::ostream& out) {
  auto identity = load_or_create_device_key(store);
  if (!identity) return std::move(identity).error();

  switch (action) {
    case cli::UnattendedAction::Set:
      return set_command(*identity, store, out);
    case cli::UnattendedAction::Off: {
      auto removed = remove_unattended_password(store);
      if (!removed) return removed;
      out << "Acesso não supervisionado desativado.\n";
      return {};
    }
    case cli::UnattendedAction::Status: {
      auto key = load_unattended_material(store);
      if (!key) return std::move(key).error();
      const bool active = key->has_value();
      key->reset();
      out << "ID " << id::format_device_id(identity->device_id()) << ": acesso não supervisionado "
          << (active ? "ATIVO" : "desativado") << "\n";
      return {};
    }
  }
  return {};
}

}  // namespace vantoria_app::identity
