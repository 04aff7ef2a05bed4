#include "core/error/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/error/chain.h"

namespace {

using namespace vantoria_core;

TEST(CoreErrorDisplay, EveryVariantText) {
  const std::pair<CoreError, const char*> cases[] = {
      {CoreError::make_io(IoError::with_message("prazo esgotado")), "erro de E/S: prazo esgotado"},
      {CoreError::malformed(), "mensagem inválida ou corrompida"},
      {CoreError::frame_too_large(4194305),
       "quadro excede o tamanho máximo permitido (4194305 bytes)"},
      {CoreError::crypto(), "falha na verificação criptográfica"},
      {CoreError::bad_password(), "senha incorreta"},
      {CoreError::version(1, 2), "versão de protocolo incompatível (local 1, remoto 2)"},
      {CoreError::closed(), "conexão encerrada pelo outro lado"},
      {CoreError::server("o dispositivo de destino não está online"),
       "servidor recusou: o dispositivo de destino não está online"},
      {CoreError::server_key_mismatch(),
       "a chave do servidor não confere com a chave fixada (possível servidor falso)"},
      {CoreError::unexpected(), "mensagem inesperada nesta etapa do protocolo"},
      {CoreError::capture("sem câmera neste modo"), "captura de tela: sem câmera neste modo"},
      {CoreError::input("acesso negado"), "injeção de entrada: acesso negado"},
      {CoreError::p2p("handshake falhou"), "conexão direta: handshake falhou"},
      {CoreError::secrets("cofre bloqueado"), "cofre de segredos: cofre bloqueado"},
      {CoreError::files("Pasta já existe"), "Pasta já existe"},
      {CoreError::files(""), ""},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(core_error_display(error), text);
}

TEST(CoreErrorDisplay, OsErrorShowsMessageAndCodeAndIsTheOnlyCause) {
  const CoreError error = CoreError::make_io(std::error_code(ENOENT, std::system_category()));
  const std::string expected_io = std::string(std::strerror(ENOENT)) + " (os error 2)";
  EXPECT_EQ(core_error_display(error), "erro de E/S: " + expected_io);
  ASSERT_TRUE(core_error_source(error).has_value());
  EXPECT_EQ(core_error_source(error)->display(), expected_io);

  for (const CoreError& other :
       {CoreError::malformed(), CoreError::p2p("x"), CoreError::closed()}) {
    EXPECT_FALSE(core_error_source(other).has_value());
  }
}

TEST(CoreErrorDisplay, KindNamesFollowDeclarationOrder) {
  const char* names[] = {"Io",         "Malformed",   "FrameTooLarge",
                         "Crypto",     "BadPassword", "Version",
                         "Closed",     "Server",      "ServerKeyMismatch",
                         "Unexpected", "Capture",     "Input",
                         "P2p",        "Secrets",     "Files"};
  for (size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(core_error_kind_name(static_cast<CoreError::Kind>(i)), names[i]);
  }
}

TEST(CoreErrorValue, MovesToAnotherThread) {
  CoreError error = CoreError::capture("a câmera não respondeu");
  std::string shown;
  std::thread([&shown, e = std::move(error)] { shown = core_error_display(e); }).join();
  EXPECT_EQ(shown, "captura de tela: a câmera não respondeu");
}

TEST(ChainErrorDisplay, OutermostFirstJoinedByColons) {
  ChainError chain = ChainError::from(CoreError::secrets("acesso negado"))
                         .context("lendo o cofre")
                         .context("carregando a identidade do dispositivo");
  EXPECT_EQ(
      chain.display(),
      "carregando a identidade do dispositivo: lendo o cofre: cofre de segredos: acesso negado");
  EXPECT_EQ(chain.outermost(), "carregando a identidade do dispositivo");
  ASSERT_NE(chain.core(), nullptr);
  EXPECT_TRUE(chain.core()->is(CoreError::Kind::Secrets));

  // An I/O root already shows its cause's text: the chain does not repeat it.
  ChainError io = ChainError::from(CoreError::make_io(IoError::with_message("disco cheio")))
                      .context("gravando device.toml");
  EXPECT_EQ(io.display(), "gravando device.toml: erro de E/S: disco cheio");
  ChainError refused = ChainError::from(CoreError::make_io(IoError::from_os(ECONNREFUSED)))
                           .context("conectando ao servidor 127.0.0.1:1");
  EXPECT_EQ(refused.display(),
            "conectando ao servidor 127.0.0.1:1: erro de E/S: " + IoError::from_os(ECONNREFUSED).display());

  ChainError plain = ChainError::message("porta inválida").context("lendo a linha de comando");
  EXPECT_EQ(plain.display(), "lendo a linha de comando: porta inválida");
  EXPECT_EQ(plain.core(), nullptr);
}

TEST(ChainErrorDisplay, WithContextWrapsFailuresAndPassesValues) {
  AppResult<int> ok = with_context(Result<int>(5), "nunca visto");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 5);

  AppResult<void> failed = with_context(Status(CoreError::bad_password()), "autenticando");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "autenticando: senha incorreta");

  AppResult<void> twice = with_context(std::move(failed), "conectando");
  EXPECT_EQ(twice.error().display(), "conectando: autenticando: senha incorreta");
  EXPECT_TRUE(twice.error().core()->is(CoreError::Kind::BadPassword));
}

}  // namespace
