// Device identity and the unattended password on the real user vault (a private keyring).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <iostream>
#include <sstream>
#include <string>

#include "app/identity/device_identity.h"
#include "app/identity/id_command.h"
#include "app/identity/unattended.h"
#include "core/crypto/crypto.h"
#include "core/log/log.h"
#include "platform/vault/user_vault.h"
#include "support/pseudo_terminal.h"

namespace {

using namespace vantoria_app::identity;
using vantoria_app::cli::UnattendedAction;
using vantoria_core::Bytes;
using vantoria_platform::vault::UserVault;
using vantoria_test::PtyChild;
namespace crypto = vantoria_core::crypto;
namespace id = vantoria_core::id;

// `unattended set` as the program runs it: the error line and exit code of a failed command.
VANTORIA_CHILD_ROLE(unattended_set) {
  UserVault vault;
  auto done = unattended_command(UnattendedAction::Set, vault);
  if (!done) {
    std::cerr << "Error: " << done.error().display() << std::endl;
    return 1;
  }
  return 0;
}

class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vault_.remove(kDeviceKeyEntry).ok());
    ASSERT_TRUE(vault_.remove(kUnattendedEntry).ok());
  }

  std::string run(UnattendedAction action) {
    std::ostringstream out;
    auto done = unattended_command(action, vault_, out);
    if (!done) return "Error: " + done.error().display();
    return out.str();
  }

  id::DeviceId stored_id() {
    auto identity = load_or_create_device_key(vault_);
    EXPECT_TRUE(identity.ok());
    return identity->device_id();
  }

  UserVault vault_;
};

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(IdentityTest, CreatesOnceThenReusesTheStoredSeed) {
  // The event is at level info; the test runner's filter may be stricter.
  setenv("VANTORIA_LOG", "info", 1);
  vantoria_core::log::init(std::nullopt);
  testing::internal::CaptureStderr();
  auto first = load_or_create_device_key(vault_);
  auto second = load_or_create_device_key(vault_);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first.ok()) << first.error().display();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(count_of(log, "vantoria_app::identity: nova identidade do dispositivo criada id=" +
                              id::format_device_id(first->device_id())),
            1u)
      << log;
  EXPECT_EQ(count_of(log, "nova identidade"), 1u);
  EXPECT_EQ(first->public_key(), second->public_key());
  EXPECT_TRUE(first->device_id().valid());
  auto seed = vault_.get(kDeviceKeyEntry);
  ASSERT_TRUE(seed.ok() && seed->has_value());
  EXPECT_EQ((*seed)->size(), 32u);
}

TEST_F(IdentityTest, IdCommandPrintsThreeAlignedLines) {
  std::ostringstream first, second;
  ASSERT_TRUE(run_id_command(vault_, first).ok());
  ASSERT_TRUE(run_id_command(vault_, second).ok());
  EXPECT_EQ(first.str(), second.str());

  auto identity = load_or_create_device_key(vault_);
  std::istringstream lines(first.str());
  std::string id_line, key_line, path_line, extra;
  std::getline(lines, id_line);
  std::getline(lines, key_line);
  std::getline(lines, path_line);
  EXPECT_FALSE(std::getline(lines, extra));
  EXPECT_EQ(id_line, "ID deste dispositivo: " + id::format_device_id(identity->device_id()));
  ASSERT_EQ(key_line.rfind("Chave pública:        ", 0), 0u);
  const std::string hex = key_line.substr(std::string("Chave pública:        ").size());
  ASSERT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(static_cast<uint8_t>(std::stoul(hex.substr(0, 2), nullptr, 16)), identity->public_key()[0]);
  ASSERT_EQ(path_line.rfind("Configuração em:      ", 0), 0u);
  EXPECT_NE(path_line.find("/vantoria/Vantoria/config/device.toml"), std::string::npos) << path_line;
}

TEST_F(IdentityTest, SeedOfTheWrongLengthIsRefusedAndKept) {
  for (size_t length : {31u, 33u}) {
    const Bytes bad(length, 0x11);
    ASSERT_TRUE(vault_.set(kDeviceKeyEntry, bad).ok());
    auto identity = load_or_create_device_key(vault_);
    ASSERT_FALSE(identity.ok());
    EXPECT_EQ(identity.error().display(), "chave do dispositivo no cofre tem tamanho inválido");
    EXPECT_EQ(run(UnattendedAction::Status), "Error: chave do dispositivo no cofre tem tamanho inválido");
    auto kept = vault_.get(kDeviceKeyEntry);
    EXPECT_EQ(Bytes((*kept)->view().begin(), (*kept)->view().end()), bad);
  }
}

TEST_F(IdentityTest, PasswordRules) {
  const uint32_t device = 123456789;
  const std::string too_short = "a senha fixa precisa ter pelo menos 8 caracteres";
  const std::string spaced = "a senha fixa não pode começar nem terminar com espaço";
  const struct {
    std::string password;
    std::string error;  // empty: accepted
  } cases[] = {
      {"1234567", too_short},
      {"abcd\xc3\xa3\xc3\xa9\xc3\xad\xc3\xb3", ""},  // 8 characters in 12 bytes
      {"\xc3\xa3\xc3\xa9\xc3\xad\xc3\xb3", too_short},  // 4 characters in 8 bytes
      {"12345678 ", spaced},
      {"\t12345678", spaced},
      {"12345678\xc2\xa0", spaced},  // no-break space
      {"\xe3\x80\x80" "12345678", spaced},  // ideographic space
      {"1234 5678", ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(vault_.remove(kUnattendedEntry).ok());
    auto key = store_unattended_password(vault_, device, c.password);
    auto stored = vault_.get(kUnattendedEntry);
    if (c.error.empty()) {
      ASSERT_TRUE(key.ok()) << c.password << ": " << key.error().display();
      // Only the key derived for this device ID is kept.
      const auto expected = crypto::derive_password_key(
          {reinterpret_cast<const uint8_t*>(c.password.data()), c.password.size()}, id::DeviceId{device});
      EXPECT_TRUE(crypto::ct_eq32(key->view(), expected.view()));
      ASSERT_TRUE(stored->has_value());
      EXPECT_EQ(Bytes((*stored)->view().begin(), (*stored)->view().end()),
                Bytes(expected.view().begin(), expected.view().end()));
    } else {
      ASSERT_FALSE(key.ok()) << c.password;
      EXPECT_EQ(key.error().display(), c.error);
      EXPECT_FALSE(stored->has_value());
    }
  }
}

TEST_F(IdentityTest, StatusOffAndBadMaterial) {
  const std::string id_text = id::format_device_id(stored_id());
  EXPECT_EQ(run(UnattendedAction::Status), "ID " + id_text + ": acesso não supervisionado desativado\n");
  EXPECT_EQ(run(UnattendedAction::Off), "Acesso não supervisionado desativado.\n");

  ASSERT_TRUE(store_unattended_password(vault_, stored_id().value, "senha-forte").ok());
  EXPECT_EQ(run(UnattendedAction::Status), "ID " + id_text + ": acesso não supervisionado ATIVO\n");
  EXPECT_EQ(run(UnattendedAction::Off), "Acesso não supervisionado desativado.\n");
  EXPECT_FALSE(vault_.get(kUnattendedEntry)->has_value());

  ASSERT_TRUE(vault_.set(kUnattendedEntry, Bytes(31, 1)).ok());
  EXPECT_EQ(run(UnattendedAction::Status), "Error: material da senha fixa no cofre tem tamanho inválido");
}

TEST_F(IdentityTest, StatusOnAFreshVaultCreatesTheIdentity) {
  EXPECT_NE(run(UnattendedAction::Status).find(": acesso não supervisionado desativado"), std::string::npos);
  EXPECT_TRUE(vault_.get(kDeviceKeyEntry)->has_value());
}

TEST_F(IdentityTest, SetAsksTwiceOnTheTerminalAndRefusesAMismatch) {
  const std::string id_text = id::format_device_id(stored_id());
  {
    // Both answers too short and different: the mismatch is what is reported.
    auto child = PtyChild::start("unattended_set");
    ASSERT_TRUE(child.wait_for("Senha fixa: ")) << child.output();
    child.type("abc\n");
    ASSERT_TRUE(child.wait_for("Confirme:   ")) << child.output();
    child.type("abd\n");
    int status = child.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_NE(child.output().find("Error: as senhas não conferem"), std::string::npos) << child.output();
    EXPECT_FALSE(vault_.get(kUnattendedEntry)->has_value());
  }
  {
    auto child = PtyChild::start("unattended_set");
    ASSERT_TRUE(child.wait_for("Senha fixa: "));
    child.type("uma senha boa\n");
    ASSERT_TRUE(child.wait_for("Confirme:   "));
    child.type("uma senha boa\n");
    ASSERT_TRUE(child.wait_for("Acesso não supervisionado ATIVADO para o ID " + id_text + ".")) << child.output();
    ASSERT_TRUE(child.wait_for("A senha não foi gravada; só o material derivado, no cofre."));
    int status = child.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(child.output().find("uma senha boa"), std::string::npos) << "echoed: " << child.output();
  }
  EXPECT_EQ(run(UnattendedAction::Status), "ID " + id_text + ": acesso não supervisionado ATIVO\n");
}

}  // namespace
