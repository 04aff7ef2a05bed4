// Where `host --agent` takes its identity and fixed-password key from: the service's handover,
// or the machine vault when it was started by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "app/identity/device_identity.h"
#include "app/identity/unattended.h"
#include "app/main/agent_vault.h"
#include "platform/vault/handover.h"
#include "platform/vault/machine_vault.h"

namespace {

namespace fs = std::filesystem;
namespace vault = vantoria_platform::vault;
using vantoria_core::Bytes;

class AgentVault : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vantoria-agent-vault-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    setenv("ProgramData", root_.c_str(), 1);
    unsetenv(vault::kAgentSecretsFdVariable);
  }
  void TearDown() override {
    unsetenv(vault::kAgentSecretsFdVariable);
    unsetenv("ProgramData");
    fs::remove_all(root_);
  }

  // Hands `entries` over as the service does: a pipe whose number is in the environment.
  int hand_over(const std::vector<vault::HandedSecret>& entries) {
    const vault::SecretBytes bytes = vault::encode_handover(entries);
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    EXPECT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(ends[1]);
    setenv(vault::kAgentSecretsFdVariable, std::to_string(ends[0]).c_str(), 1);
    return ends[0];
  }

  fs::path root_;
};

TEST_F(AgentVault, TakesTheHandedOverEntriesAndNeverTheMachineVault) {
  // The machine vault has an identity of its own; the handover must win.
  auto machine = vault::open_machine_vault();
  ASSERT_TRUE(machine.ok());
  ASSERT_TRUE((*machine)->set("device-key", Bytes(32, 1)).ok());

  std::vector<vault::HandedSecret> entries;
  entries.push_back({"device-key", vault::SecretBytes(Bytes(32, 2))});
  entries.push_back({"unattended", vault::SecretBytes(Bytes(32, 3))});
  const int fd = hand_over(entries);

  auto store = vantoria_app::main::open_agent_vault();
  ASSERT_TRUE(store.ok()) << store.error().display();
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor is closed once read";

  auto identity = vantoria_app::identity::load_or_create_device_key(**store);
  ASSERT_TRUE(identity.ok()) << identity.error().display();
  std::array<uint8_t, 32> seed;
  seed.fill(2);
  vantoria_app::identity::DeviceIdentity expected(vantoria_core::crypto::SigningKey::from_seed(seed));
  EXPECT_EQ(identity->device_id(), expected.device_id());
  auto unattended = vantoria_app::identity::load_unattended_material(**store);
  ASSERT_TRUE(unattended.ok() && unattended->has_value());
}

TEST_F(AgentVault, WithoutAHandoverOpensTheMachineVault) {
  auto store = vantoria_app::main::open_agent_vault();
  ASSERT_TRUE(store.ok()) << store.error().display();
  ASSERT_TRUE((*store)->set("unattended", Bytes(32, 4)).ok());
  EXPECT_TRUE(fs::exists(root_ / "Vantoria" / "secrets" / "unattended.bin"));
}

TEST_F(AgentVault, ABadHandoverIsAnError) {
  setenv(vault::kAgentSecretsFdVariable, "x", 1);
  auto bad_number = vantoria_app::main::open_agent_vault();
  ASSERT_FALSE(bad_number.ok());
  EXPECT_EQ(bad_number.error().display(), "cofre de segredos: VANTORIA_AGENT_SECRETS_FD inválido: \"x\"");

  hand_over({});
  auto empty = vantoria_app::main::open_agent_vault();
  ASSERT_TRUE(empty.ok());
  // Without a device key the agent cannot make one: only the service writes the machine vault.
  auto identity = vantoria_app::identity::load_or_create_device_key(**empty);
  ASSERT_FALSE(identity.ok());
  EXPECT_EQ(identity.error().display(),
            "guardando a chave do dispositivo no cofre: cofre de segredos: o cofre entregue pelo serviço é só de leitura");
}

}  // namespace
