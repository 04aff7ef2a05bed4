#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/error/error.h"
#include "platform/helpers/elevation.h"
#include "platform/helpers/process.h"
#include "platform/helpers/recycle_bin.h"
#include "platform/helpers/reveal.h"

namespace {

namespace fs = std::filesystem;
using namespace vantoria_platform::helpers;
using vantoria_core::core_error_display;

class TempDir {
 public:
  explicit TempDir(const std::string& name)
      : path_(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(RecycleBin, MovesFilesAndFoldersToTheUsersTrashAndReportsRefusals) {
  TempDir temp("vantoria-trash");
  // GIO reads the data home once, on first use; this is the binary's only GIO user.
  setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1);
  fs::create_directories(temp.path() / "data");
  std::ofstream(temp.path() / "relatório.txt") << "x";
  fs::create_directories(temp.path() / "pasta" / "dentro");

  ASSERT_TRUE(move_to_recycle_bin((temp.path() / "relatório.txt").string()).ok());
  ASSERT_TRUE(move_to_recycle_bin((temp.path() / "pasta").string()).ok());
  EXPECT_FALSE(fs::exists(temp.path() / "relatório.txt"));
  EXPECT_TRUE(fs::exists(temp.path() / "data" / "Trash" / "files" / "relatório.txt"));
  EXPECT_TRUE(fs::exists(temp.path() / "data" / "Trash" / "files" / "pasta" / "dentro"));
  EXPECT_TRUE(fs::exists(temp.path() / "data" / "Trash" / "info" / "relatório.txt.trashinfo"));

  const std::string missing = (temp.path() / "não-existe").string();
  auto refused = move_to_recycle_bin(missing);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, vantoria_core::CoreError::Kind::Files);
  EXPECT_EQ(core_error_display(refused.error()), "a Lixeira recusou " + missing + " (código 1)");
}

TEST(Elevation, KeepsEveryArgumentWholeAndPassesTheDisplayOn) {
  const std::vector<std::string> args = {"connect", "a \"quoted\" word", "ends\\", ""};
  setenv("DISPLAY", ":7", 1);
  unsetenv("XAUTHORITY");
  EXPECT_EQ(elevation_argv("/opt/v/vantoria", args),
            (std::vector<std::string>{"pkexec", "/usr/bin/env", "DISPLAY=:7", "/opt/v/vantoria", "connect",
                                      "a \"quoted\" word", "ends\\", ""}));
  setenv("XAUTHORITY", "/run/user/1000/xauth", 1);
  EXPECT_EQ(elevation_argv("/v", {}), (std::vector<std::string>{"pkexec", "/usr/bin/env", "DISPLAY=:7",
                                                                "XAUTHORITY=/run/user/1000/xauth", "/v"}));
  unsetenv("DISPLAY");
  unsetenv("XAUTHORITY");
  EXPECT_EQ(elevation_argv("/v", {}), (std::vector<std::string>{"pkexec", "/v"}));
}

TEST(Elevation, StartsPkexecWithThisProgramAndReportsWhenItCannot) {
  TempDir temp("vantoria-pkexec");
  const fs::path record = temp.path() / "argv";
  {
    std::ofstream script(temp.path() / "pkexec");
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << record.string() << ".part\"\nmv \"" << record.string()
           << ".part\" \"" << record.string() << "\"\n";
  }
  fs::permissions(temp.path() / "pkexec", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", (temp.path().string() + ":" + old_path).c_str(), 1);
  unsetenv("DISPLAY");

  ASSERT_TRUE(relaunch_as_admin({"host", "--password", "com espaço"}).ok());
  for (int i = 0; i < 600 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(record);
  std::vector<std::string> received;
  for (std::string line; std::getline(in, line);) received.push_back(line);
  EXPECT_EQ(received, (std::vector<std::string>{fs::read_symlink("/proc/self/exe").string(), "host", "--password",
                                                "com espaço"}));

  setenv("PATH", "/nonexistent", 1);
  auto refused = relaunch_as_admin({});
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, vantoria_core::CoreError::Kind::Input);
  EXPECT_EQ(refused.error().text, "o pkexec não autorizou a reabertura como administrador");
}

// pkexec ends with 126 when the user dismisses the request and 127 when it is refused: neither
// is a relaunch.
TEST(Elevation, ADeclinedRequestIsAFailure) {
  TempDir temp("vantoria-pkexec-declined");
  for (const int status : {126, 127, 1}) {
    SCOPED_TRACE(status);
    {
      std::ofstream script(temp.path() / "pkexec");
      script << "#!/bin/sh\nsleep 0.2\nexit " << status << "\n";
    }
    fs::permissions(temp.path() / "pkexec", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH");
    setenv("PATH", (temp.path().string() + ":" + old_path).c_str(), 1);
    auto declined = relaunch_as_admin({"host"});
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_FALSE(declined.ok());
    EXPECT_EQ(declined.error().kind, vantoria_core::CoreError::Kind::Input);
    EXPECT_EQ(declined.error().text, "o pkexec não autorizou a reabertura como administrador");
  }
}

TEST(RunProgram, CollectsOutputAndExitCodeWithoutAShell) {
  auto echoed = run_program({"printf", "%s|", "a b", "$HOME", ";true"});
  ASSERT_TRUE(echoed.ok());
  EXPECT_EQ(echoed->exit_code, 0);
  EXPECT_EQ(echoed->out, "a b|$HOME|;true|");
  auto failed = run_program({"sh", "-c", "exit 3"});
  EXPECT_EQ(failed->exit_code, 3);
  EXPECT_FALSE(run_program({"/nonexistent/program"}).ok());
}

// Without a session bus the folder goes to xdg-open as one argument; the opener runs in a session
// of its own with nothing on its standard streams and is reaped once it ends.
TEST(Reveal, FallsBackToXdgOpenOnTheFolderAndLeavesNoZombie) {
  TempDir temp("vantoria-reveal");
  const fs::path record = temp.path() / "record";
  {
    std::ofstream script(temp.path() / "xdg-open");
    script << "#!/bin/sh\nout=$(readlink /proc/$$/fd/1)\n{ printf '%s\\n' \"$@\"; echo $$; echo \"$out\"; } > \""
           << record.string() << ".part\"\nmv \"" << record.string() << ".part\" \"" << record.string() << "\"\n";
  }
  fs::permissions(temp.path() / "xdg-open", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH");
  const char* old_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved_bus = old_bus ? old_bus : "";
  setenv("PATH", (temp.path().string() + ":" + old_path).c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);

  const fs::path file = temp.path() / "pasta com espaço" / "gravação.tzrec";
  const auto revealed = reveal_in_folder(file);
  setenv("PATH", old_path.c_str(), 1);
  if (old_bus) setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1); else unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(revealed.ok());
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], file.parent_path().string());
  EXPECT_EQ(lines[2], "/dev/null");
  const fs::path process = "/proc/" + lines[1];
  for (int i = 0; i < 200 && fs::exists(process); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(process)) << "the opener was not reaped";
}

}  // namespace
