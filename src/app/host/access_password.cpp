#include "app/host/access_password.h"

#include <functional>
#include <utility>

#include "core/crypto/crypto.h"
#include "core/crypto/primitives.h"
#include "core/id/device_id.h"
#include "core/sync/blocking_pool.h"

namespace vantoria_app::host {

namespace crypto = vantoria_core::crypto;

namespace {

// Made outside the coroutine: GCC 12 mishandles lambdas that copy coroutine locals.
std::function<crypto::SecretKey()> derive_job(std::string text, vantoria_core::id::DeviceId id) {
  return [text = std::move(text), id] {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return crypto::derive_password_key(vantoria_core::ByteView(bytes, text.size()), id);
  };
}

AccessPassword fixed_password(SharedUnattendedKey key) { return AccessPassword{AccessPassword::Fixed{std::move(key)}}; }

AccessPassword session_password(std::string text, crypto::SecretKey key) {
  return AccessPassword{AccessPassword::Session{std::move(text), std::move(key)}};
}

}  // namespace

std::span<const uint8_t, 32> AccessPassword::key() const {
  if (const auto* fixed = std::get_if<Fixed>(&value)) return fixed->key->view();
  return std::get<Session>(value).key.view();
}

const std::string* AccessPassword::session_text() const {
  const auto* session = std::get_if<Session>(&value);
  return session ? &session->text : nullptr;
}

std::string generate_session_password() {
  return session_password_from([] {
    uint8_t byte = 0;
    crypto::random_bytes(std::span<uint8_t>(&byte, 1));
    return byte;
  });
}

asio::awaitable<AccessPassword> prepare_session_password(const HostShared& shared,
                                                         const identity::DeviceIdentity& identity) {
  if (SharedUnattendedKey fixed = shared.unattended_key()) {
    co_return fixed_password(std::move(fixed));
  }
  std::string text = generate_session_password();
  const vantoria_core::id::DeviceId id = identity.device_id();
  crypto::SecretKey key = co_await vantoria_core::sync::run_blocking(derive_job(text, id), "chave da senha");
  co_return session_password(std::move(text), std::move(key));
}

void console_banner(const identity::DeviceIdentity& identity, const AccessPassword& password,
                    bool remote_control_enabled, std::FILE* out) {
  const std::string rule(42, '=');
  auto line = [out](const std::string& text) {
    const std::string with_end = text + "\n";
    std::fputs(with_end.c_str(), out);
    std::fflush(out);
  };
  line("");
  line(rule);
  line("  Seu ID:    " + vantoria_core::id::format_device_id(identity.device_id()));
  if (const std::string* text = password.session_text()) {
    line("  Senha:     " + *text);
    line("  (senha de sessão: muda a cada atendimento)");
  } else {
    line("  Senha:     (fixa, guardada no cofre)");
    line("  (acesso não supervisionado ATIVO)");
  }
  if (!remote_control_enabled) line("  (somente visualização: mouse e teclado desligados)");
  line(rule);
  line("");
}

}  // namespace vantoria_app::host
