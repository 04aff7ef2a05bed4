// A plain X session without a D-Bus session bus (no DBUS_SESSION_BUS_ADDRESS, no user bus in
// XDG_RUNTIME_DIR), as over SSH with X forwarding: `vantoria id`, `unattended status`,
// `host --headless` and the client window each run and end, and leave no helper daemon behind
// (no bus started through X11 autolaunch, no keyring daemon started on it). This test process
// is made the subreaper of everything they start, so whatever they leave running is found here.

#include <signal.h>
#include <sys/prctl.h>

#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/host_process.h"
#include "platform/helpers/reveal.h"
#include "support/relay_process.h"
#include "support/temp_dir.h"
#include "support/time_bound.h"

namespace {

namespace fs = std::filesystem;
using host_test::HostProcess;
using std::chrono::seconds;

struct Left {
  pid_t pid;
  std::string name;
};

pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream rest(text.substr(end + 2));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// Every process below this one that still runs, with its command name. Orphans that have ended
// are reaped first: only what keeps running counts.
std::vector<Left> descendants() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::vector<Left> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    pid_t up = parent_of(pid);
    while (up > 1 && up != getpid()) up = parent_of(up);
    if (up != getpid()) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    found.push_back({pid, command});
  }
  return found;
}

class NoSessionBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    fs::create_directories(home_ / "run");
    ::setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
    environment_ = host_test::client_home(home_.path());
  }
  void TearDown() override {
    for (const Left& left : descendants()) {
      if (!relay_ || left.pid != relay_->pid()) ::kill(left.pid, SIGTERM);
    }
  }

  // Runs `args` to its end (within a hang bound); its standard output.
  std::string one_shot(std::vector<std::string> args) {
    HostProcess run(*relay_, HostProcess::Command{std::move(args)}, environment_);
    const std::optional<int> code = run.wait_exit(seconds(60));
    EXPECT_EQ(code, std::optional<int>(0)) << run.out() << run.err();
    return run.out();
  }

  // Starts `args`, waits for its banner, then ends it as a user would (SIGTERM) and waits for it.
  void until_banner(std::vector<std::string> args) {
    HostProcess host(*relay_, HostProcess::Command{std::move(args)}, environment_);
    EXPECT_TRUE(host.wait_for("  Senha:     ", 1, seconds(90))) << host.out() << host.err();
  }

  vantoria_test::TempDir home_{"no-session-bus"};
  std::vector<std::string> environment_;
  std::unique_ptr<vantoria_test::RelayProcess> relay_ = vantoria_test::RelayProcess::start();
};

TEST_F(NoSessionBus, TheProgramLeavesNoBusOrKeyringDaemonBehind) {
  ASSERT_TRUE(relay_);
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  const std::string id = one_shot({"id"});
  EXPECT_NE(id.find("ID deste dispositivo: "), std::string::npos) << id;
  EXPECT_NE(one_shot({"unattended", "status"}).find("acesso não supervisionado desativado"), std::string::npos);
  until_banner({"host", "--headless", "--fake-screen"});
  until_banner({"--renderer", "opengl", "host", "--fake-screen"});
  // The sealed files keep the identity from run to run.
  EXPECT_EQ(one_shot({"id"}), id);

  std::string left;
  for (const Left& process : descendants()) {
    if (process.pid == relay_->pid()) continue;
    left += " " + process.name + "(" + std::to_string(process.pid) + ")";
  }
  EXPECT_EQ(left, "") << "processes left running";
}

// "Abrir pasta" without a bus goes straight to the folder opener instead of starting a bus.
TEST_F(NoSessionBus, OpeningAFolderStartsNoBus) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  const fs::path bin = home_ / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\ntouch \"$1/aberta\"\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  std::ofstream(home_ / "gravacao.avi") << "x";

  EXPECT_TRUE(vantoria_platform::helpers::reveal_in_folder(home_ / "gravacao.avi").ok());
  const auto deadline = std::chrono::steady_clock::now() + vantoria_test::hang_bound(seconds(30));
  while (!fs::exists(home_ / "aberta") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(fs::exists(home_ / "aberta")) << "the folder opener was not run";
  std::string left;
  for (const Left& process : descendants()) {
    if (relay_ && process.pid == relay_->pid()) continue;
    left += " " + process.name + "(" + std::to_string(process.pid) + ")";
  }
  EXPECT_EQ(left, "") << "processes left running";
}

}  // namespace
