// The two vaults against the real things: the desktop keyring (this test runs inside a private
// D-Bus session with gnome-keyring) and sealed files under a temporary machine data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/error/error.h"
#include "platform/helpers/known_folders.h"
#include "platform/vault/machine_vault.h"
#include "platform/vault/user_vault.h"

namespace {

namespace fs = std::filesystem;
using vantoria_core::Bytes;
using vantoria_core::core_error_display;
using namespace vantoria_platform::vault;

Bytes as_bytes(const std::optional<SecretBytes>& value) {
  return value ? Bytes(value->view().begin(), value->view().end()) : Bytes{};
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(UserVault, AbsentEntryReadsAsNothingAndDeletesCleanly) {
  UserVault vault;
  auto value = vault.get("never-written");
  ASSERT_TRUE(value.ok()) << core_error_display(value.error());
  EXPECT_FALSE(value->has_value());
  EXPECT_TRUE(vault.remove("never-written").ok());
}

TEST(UserVault, StoresReplacesAndRemovesBinaryValues) {
  UserVault vault;
  const Bytes first = {0x00, 0xff, 0x10, 0x00, 0x80};
  const Bytes second(32, 0xa5);
  ASSERT_TRUE(vault.set("round-trip", first).ok());
  EXPECT_EQ(as_bytes(*vault.get("round-trip")), first);
  ASSERT_TRUE(vault.set("round-trip", second).ok());
  EXPECT_EQ(as_bytes(*vault.get("round-trip")), second);
  // Entries are kept apart by name.
  ASSERT_TRUE(vault.set("other", first).ok());
  EXPECT_EQ(as_bytes(*vault.get("round-trip")), second);
  ASSERT_TRUE(vault.remove("round-trip").ok());
  EXPECT_FALSE(vault.get("round-trip")->has_value());
  EXPECT_EQ(as_bytes(*vault.get("other")), first);
}

class MachineVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vantoria-vault-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    setenv("ProgramData", root_.c_str(), 1);
    // Modes must come from how the files are made, not from the process's umask.
    old_umask_ = ::umask(0);
  }
  void TearDown() override {
    ::umask(old_umask_);
    unsetenv("ProgramData");
    fs::remove_all(root_);
  }

  fs::path secrets() const { return root_ / "Vantoria" / "secrets"; }

  std::unique_ptr<MachineVault> open() {
    auto vault = open_machine_vault();
    EXPECT_TRUE(vault.ok()) << core_error_display(vault.error());
    return std::move(vault).value();
  }

  fs::path root_;
  mode_t old_umask_ = 0;
};

TEST_F(MachineVaultTest, KeepsEntriesInPrivateFilesUnderAPrivateFolder) {
  auto vault = open();
  EXPECT_EQ(vault->folder(), secrets());
  EXPECT_EQ(mode_of(secrets()), 0700u);
  EXPECT_EQ(mode_of(root_ / "Vantoria"), 0755u);

  const Bytes seed(32, 0x42);
  ASSERT_TRUE(vault->set("unattended", seed).ok());
  EXPECT_EQ(mode_of(secrets() / "unattended.bin"), 0600u);
  EXPECT_EQ(mode_of(secrets() / kMachineKeyFile), 0600u);
  EXPECT_FALSE(fs::exists(secrets() / "unattended.tmp"));

  // Sealed, not stored in the clear.
  std::ifstream in(secrets() / "unattended.bin", std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(stored.find(std::string(32, 0x42)), std::string::npos);

  EXPECT_EQ(as_bytes(*vault->get("unattended")), seed);
  // A fresh vault over the same folder reads it back.
  EXPECT_EQ(as_bytes(*open()->get("unattended")), seed);
}

TEST_F(MachineVaultTest, ReplacesRemovesAndTreatsMissingEntriesAsAbsent) {
  auto vault = open();
  EXPECT_FALSE(vault->get("device-key")->has_value());
  EXPECT_TRUE(vault->remove("device-key").ok());
  ASSERT_TRUE(vault->set("device-key", Bytes{1, 2, 3}).ok());
  ASSERT_TRUE(vault->set("device-key", Bytes{4, 5}).ok());
  EXPECT_EQ(as_bytes(*vault->get("device-key")), (Bytes{4, 5}));
  ASSERT_TRUE(vault->set("empty_value", Bytes{}).ok());
  EXPECT_TRUE(vault->get("empty_value")->has_value());
  ASSERT_TRUE(vault->remove("device-key").ok());
  EXPECT_FALSE(vault->get("device-key")->has_value());
  EXPECT_FALSE(fs::exists(secrets() / "device-key.bin"));
}

TEST_F(MachineVaultTest, RefusesNamesOutsideTheAllowedSetWithoutTouchingFiles) {
  auto vault = open();
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"", "\"\""},           {"a.b", "\"a.b\""},   {"a b", "\"a b\""},
      {"../x", "\"../x\""},   {"a\\b", "\"a\\\\b\""}, {"chave\xc3\xa7", "\"chave\xc3\xa7\""},
      {"a\"b", "\"a\\\"b\""}, {"a\nb", "\"a\\nb\""},
  };
  for (const auto& c : cases) {
    const std::string expected = "cofre de segredos: chave inválida: " + c.shown;
    auto set = vault->set(c.name, Bytes{1});
    ASSERT_FALSE(set.ok()) << c.name;
    EXPECT_EQ(core_error_display(set.error()), expected);
    auto get = vault->get(c.name);
    ASSERT_FALSE(get.ok());
    EXPECT_EQ(core_error_display(get.error()), expected);
    EXPECT_FALSE(vault->remove(c.name).ok());
  }
  // Nothing was written, not even the machine key.
  EXPECT_TRUE(fs::is_empty(secrets()));
  for (const char* good : {"device-key", "unattended", "A_z-09"}) {
    EXPECT_TRUE(machine_vault_entry_path(secrets(), good).ok()) << good;
  }
}

TEST_F(MachineVaultTest, RefusesCorruptedOrForeignBlobs) {
  auto vault = open();
  ASSERT_TRUE(vault->set("unattended", Bytes(32, 7)).ok());
  const fs::path entry = secrets() / "unattended.bin";

  // One flipped byte.
  std::string blob;
  {
    std::ifstream in(entry, std::ios::binary);
    blob.assign((std::istreambuf_iterator<char>(in)), {});
  }
  blob[blob.size() / 2] ^= 0x01;
  write_text(entry, blob);
  auto flipped = vault->get("unattended");
  ASSERT_FALSE(flipped.ok());
  EXPECT_EQ(flipped.error().kind, vantoria_core::CoreError::Kind::Secrets);
  EXPECT_EQ(core_error_display(flipped.error()).rfind("cofre de segredos: XChaCha20-Poly1305 (abrir): ", 0), 0u)
      << core_error_display(flipped.error());

  // Too short to be a sealed value at all.
  write_text(entry, "abc");
  EXPECT_FALSE(vault->get("unattended").ok());

  // Sealed under another machine's key.
  ASSERT_TRUE(vault->set("unattended", Bytes(32, 7)).ok());
  write_text(secrets() / kMachineKeyFile, std::string(32, 'k'));
  auto foreign = vault->get("unattended");
  ASSERT_FALSE(foreign.ok());
  EXPECT_NE(core_error_display(foreign.error()).find("XChaCha20-Poly1305 (abrir): "), std::string::npos);
}

TEST_F(MachineVaultTest, LeftOverTemporaryFileIsHarmlessAndOverwritten) {
  auto vault = open();
  ASSERT_TRUE(vault->set("unattended", Bytes{1, 1}).ok());
  write_text(secrets() / "unattended.tmp", "half-written");
  ::chmod((secrets() / "unattended.tmp").c_str(), 0666);
  EXPECT_EQ(as_bytes(*vault->get("unattended")), (Bytes{1, 1}));
  ASSERT_TRUE(vault->set("unattended", Bytes{2, 2}).ok());
  EXPECT_FALSE(fs::exists(secrets() / "unattended.tmp"));
  EXPECT_EQ(mode_of(secrets() / "unattended.bin"), 0600u);
  EXPECT_EQ(as_bytes(*vault->get("unattended")), (Bytes{2, 2}));
}

TEST_F(MachineVaultTest, ClosesExistingFoldersOpenToOthers) {
  // Whoever may rename things in the machine data folder could swap the secrets folder itself.
  fs::create_directories(secrets());
  ::chmod((root_ / "Vantoria").c_str(), 0777);
  ::chmod(secrets().c_str(), 0755);
  open();
  EXPECT_EQ(mode_of(root_ / "Vantoria"), 0755u);
  EXPECT_EQ(mode_of(secrets()), 0700u);
}

TEST_F(MachineVaultTest, FolderCreationFailureIsReported) {
  write_text(root_ / "Vantoria", "a file where the folder should be");
  auto vault = open_machine_vault();
  ASSERT_FALSE(vault.ok());
  EXPECT_EQ(core_error_display(vault.error()).rfind("cofre de segredos: criando " + secrets().string() + ": ", 0), 0u)
      << core_error_display(vault.error());
}

TEST(MachineDataDir, FollowsProgramDataElseVarLib) {
  setenv("ProgramData", "/srv/data", 1);
  EXPECT_EQ(vantoria_platform::helpers::machine_data_dir(), fs::path("/srv/data/Vantoria"));
  unsetenv("ProgramData");
  EXPECT_EQ(vantoria_platform::helpers::machine_data_dir(), fs::path("/var/lib/Vantoria"));
}

}  // namespace
