// A desktop session whose bus starts gnome-keyring on demand but holds no login keyring: storing
// the device key there would have the keyring ask for a new keyring's password. The program
// shows no prompt and keeps its secrets in the sealed files instead, run after run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/file_text.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vantoria_test::run_tool;
using vantoria_test::TempDir;
using vantoria_test::ToolOutput;

// `vantoria id` on a private session bus of its own; the keyring daemon comes up when first asked
// for, with the same private home (and so no keyring of the user's) and no display to show a
// prompt on.
ToolOutput id_on_a_fresh_bus(const std::string& bin, const fs::path& home) {
  fs::create_directories(home / "home");
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  return run_tool({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "GNOME_KEYRING_CONTROL",
                   "HOME=" + (home / "home").string(), "XDG_RUNTIME_DIR=" + (home / "run").string(),
                   "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                   "dbus-run-session", "--", bin, "id"},
                  60);
}

std::string id_line(const std::string& out) {
  const size_t at = out.find("ID deste dispositivo: ");
  if (at == std::string::npos) return "";
  return out.substr(at, out.find('\n', at) - at);
}

TEST(KeyringPrompt, AKeyringThatWouldAskForAPasswordGivesWayToSealedFiles) {
  const char* bin = std::getenv("VANTORIA_BIN");
  ASSERT_NE(bin, nullptr) << "VANTORIA_BIN names the program under test";
  if (run_tool({"sh", "-c", "command -v dbus-run-session && command -v gnome-keyring-daemon"}).status != 0) {
    GTEST_SKIP() << "no dbus-run-session or gnome-keyring-daemon";
  }
  TempDir home{"vantoria-keyring-prompt"};

  const ToolOutput first = id_on_a_fresh_bus(bin, home.path());
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  // A one-shot command keeps its terminal to the answer: the warning is in the log file.
  const std::string log = vantoria_test::read_text(home / "data/vantoria/Vantoria/data/vantoria.log");
  EXPECT_NE(log.find("Secret Service sem chaveiro utilizável: não há chaveiro padrão"), std::string::npos)
      << log << first.err;
  const fs::path sealed = home / "data/vantoria/Vantoria/data/secrets";
  EXPECT_TRUE(fs::exists(sealed / "device-key.bin")) << first.err;

  const ToolOutput second = id_on_a_fresh_bus(bin, home.path());
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_FALSE(id_line(first.out).empty()) << first.out;
  EXPECT_EQ(id_line(second.out), id_line(first.out));
}

}  // namespace
