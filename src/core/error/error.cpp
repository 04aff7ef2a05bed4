#include "core/error/error.h"

#include <cstring>

#include <asio/error.hpp>
#include <cerrno>

namespace vantoria_core {

IoError IoError::from_os(int code) { return IoError{code, {}}; }

IoError IoError::from_error_code(const std::error_code& code) {
  // Asio reports socket errors in its own system category; the codes are still errno values.
  if (code.category() == std::system_category() || code.category() == std::generic_category() ||
      code.category() == asio::system_category()) {
    return from_os(code.value());
  }
  return with_message(code.message());
}

IoError IoError::with_message(std::string message) { return IoError{std::nullopt, std::move(message)}; }

IoError IoError::last_os_error() { return from_os(errno); }

std::string IoError::display() const {
  if (!os_code) return message;
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in the buffer.
  const char* text = strerror_r(*os_code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(*os_code) + ")";
}

CoreError CoreError::make_io(IoError error) {
  CoreError e = of(Kind::Io);
  e.io = std::move(error);
  return e;
}

CoreError CoreError::make_io(const std::error_code& code) {
  return make_io(IoError::from_error_code(code));
}

CoreError CoreError::frame_too_large(uint64_t length) {
  CoreError e = of(Kind::FrameTooLarge);
  e.length = length;
  return e;
}

CoreError CoreError::version(uint16_t local, uint16_t remote) {
  CoreError e = of(Kind::Version);
  e.local = local;
  e.remote = remote;
  return e;
}

CoreError CoreError::with_text(Kind kind, std::string text) {
  CoreError e = of(kind);
  e.text = std::move(text);
  return e;
}

bool operator==(const IoError& a, const IoError& b) {
  return a.os_code == b.os_code && a.message == b.message;
}

bool operator==(const CoreError& a, const CoreError& b) {
  return a.kind == b.kind && a.io == b.io && a.text == b.text && a.length == b.length &&
         a.local == b.local && a.remote == b.remote;
}

std::string core_error_display(const CoreError& e) {
  using K = CoreError::Kind;
  switch (e.kind) {
    case K::Io: return "erro de E/S: " + e.io.display();
    case K::Malformed: return "mensagem inválida ou corrompida";
    case K::FrameTooLarge:
      return "quadro excede o tamanho máximo permitido (" + std::to_string(e.length) + " bytes)";
    case K::Crypto: return "falha na verificação criptográfica";
    case K::BadPassword: return "senha incorreta";
    case K::Version:
      return "versão de protocolo incompatível (local " + std::to_string(e.local) + ", remoto " +
             std::to_string(e.remote) + ")";
    case K::Closed: return "conexão encerrada pelo outro lado";
    case K::Server: return "servidor recusou: " + e.text;
    case K::ServerKeyMismatch:
      return "a chave do servidor não confere com a chave fixada (possível servidor falso)";
    case K::Unexpected: return "mensagem inesperada nesta etapa do protocolo";
    case K::Capture: return "captura de tela: " + e.text;
    case K::Input: return "injeção de entrada: " + e.text;
    case K::P2p: return "conexão direta: " + e.text;
    case K::Secrets: return "cofre de segredos: " + e.text;
    case K::Files: return e.text;
  }
  return {};
}

std::optional<IoError> core_error_source(const CoreError& e) {
  if (e.kind == CoreError::Kind::Io) return e.io;
  return std::nullopt;
}

std::string core_error_kind_name(CoreError::Kind kind) {
  static const char* const names[] = {
      "Io",       "Malformed",         "FrameTooLarge", "Crypto", "BadPassword",
      "Version",  "Closed",            "Server",        "ServerKeyMismatch",
      "Unexpected", "Capture",         "Input",         "P2p",    "Secrets",
      "Files"};
  return names[static_cast<size_t>(kind)];
}

}  // namespace vantoria_core
