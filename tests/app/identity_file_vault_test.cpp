// Without a Secret Service (a plain shell, SSH, a server): the user vault falls back to sealed
// files in the user's data folder, private to the user, and the device ID stays the same from
// one run to the next.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/identity/device_identity.h"
#include "platform/vault/user_vault.h"

namespace {

namespace fs = std::filesystem;
using vantoria_platform::vault::open_user_vault;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(UserVaultFallback, WithoutASecretServiceTheIdLivesInPrivateFiles) {
  const fs::path home = fs::temp_directory_path() / ("vantoria-file-vault-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "run");
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);  // no bus socket there
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");
  ASSERT_FALSE(vantoria_platform::vault::secret_service_reachable());

  auto first = open_user_vault();
  ASSERT_TRUE(first.ok()) << vantoria_core::core_error_display(first.error());
  auto created = vantoria_app::identity::load_or_create_device_key(**first);
  ASSERT_TRUE(created.ok()) << created.error().display();

  auto second = open_user_vault();  // the next run
  ASSERT_TRUE(second.ok());
  auto loaded = vantoria_app::identity::load_or_create_device_key(**second);
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  EXPECT_EQ(loaded->device_id(), created->device_id());

  const fs::path folder = home / "data" / "vantoria" / "Vantoria" / "data" / "secrets";
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  size_t files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    ++files;
    EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
  }
  EXPECT_GE(files, 2u) << "the device key and the key that seals it";
  fs::remove_all(home);
}

}  // namespace
