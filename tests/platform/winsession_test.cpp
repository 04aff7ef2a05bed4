// Starting an agent as another user needs root; the tests skip themselves otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/error/error.h"
#include "platform/winsession/session.h"

namespace {

namespace fs = std::filesystem;
using namespace vantoria_platform::winsession;
using vantoria_core::core_error_display;

constexpr uid_t kNobody = 65534;

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    dir_ = fs::temp_directory_path() / ("vantoria-launch-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void wait_until_ended(AgentProcess& agent) {
    for (int i = 0; i < 600 && agent_alive(agent); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  fs::path dir_;
};

TEST_F(LaunchTest, RunsTheProgramAsTheSessionUserWithItsArgumentsAndDisplay) {
  const ConsoleSession session{"", kNobody, ":5"};
  const fs::path out = dir_ / "out";
  // Every argument arrives as it was given: no shell ever joins or splits them.
  auto agent = launch_in_session(session, "/bin/sh",
                                 {"-c", "{ id -u; id -g; echo \"$DISPLAY|$HOME|$USER\"; printf '%s\\n' \"$@\"; } > " +
                                            out.string(),
                                  "sh", "host", "--agent-desktop", ":5", "dois  espaços", "a\"b", "$HOME;true"},
                                 ":5");
  ASSERT_TRUE(agent.ok()) << core_error_display(agent.error());
  EXPECT_GT(agent->pid, 0);
  wait_until_ended(*agent);

  std::ifstream in(out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], std::to_string(kNobody));
  EXPECT_NE(lines[1], "0");
  EXPECT_EQ(lines[2].substr(0, 3), ":5|");
  EXPECT_EQ(lines[2].substr(lines[2].rfind('|')), "|nobody");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
            (std::vector<std::string>{"host", "--agent-desktop", ":5", "dois  espaços", "a\"b", "$HOME;true"}));
}

TEST_F(LaunchTest, ReportsTheFailedStep) {
  auto missing = launch_in_session({"", kNobody, ""}, "/nonexistent/vantoria", {}, ":0");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, vantoria_core::CoreError::Kind::P2p);
  EXPECT_EQ(core_error_display(missing.error()).rfind("conexão direta: execve: ", 0), 0u)
      << core_error_display(missing.error());

  auto nobody_there = launch_in_session({"", 3999999, ""}, "/bin/true", {}, ":0");
  ASSERT_FALSE(nobody_there.ok());
  EXPECT_EQ(core_error_display(nobody_there.error()).rfind("conexão direta: getpwuid: ", 0), 0u)
      << core_error_display(nobody_there.error());
}

TEST_F(LaunchTest, EndsARunningAgent) {
  auto agent = launch_in_session({"", kNobody, ""}, "/bin/sleep", {"60"}, ":0");
  ASSERT_TRUE(agent.ok());
  EXPECT_TRUE(agent_alive(*agent));
  end_agent(*agent);
  EXPECT_FALSE(agent_alive(*agent));

  auto quick = launch_in_session({"", kNobody, ""}, "/bin/true", {}, ":0");
  ASSERT_TRUE(quick.ok());
  wait_until_ended(*quick);
  EXPECT_FALSE(agent_alive(*quick));
}

TEST_F(LaunchTest, HandsSecretsOverAnInheritedPipeOnly) {
  const std::string secret("segredo\0da\nmaquina", 18);
  const std::vector<uint8_t> bytes(secret.begin(), secret.end());
  const fs::path out = dir_ / "received";
  const fs::path seen = dir_ / "seen";
  // `cat` ends only if no process holds the pipe's write end, the agent included.
  auto agent = launch_in_session(
      {"", kNobody, ""}, "/bin/sh",
      {"-c", "cat <&\"$VANTORIA_AGENT_SECRETS_FD\" > " + out.string() + "; { env; echo \"$0 $*\"; } > " + seen.string(),
       "sh", "host", "--agent"},
      ":0", vantoria_core::ByteView(bytes));
  ASSERT_TRUE(agent.ok()) << core_error_display(agent.error());
  wait_until_ended(*agent);
  std::ifstream received(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(received), {}), secret);

  std::ifstream in(seen);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(("\n" + text).find("\nVANTORIA_AGENT_SECRETS_FD="), std::string::npos) << text;
  EXPECT_EQ(text.find("maquina"), std::string::npos) << "no secret in the environment or arguments:\n" << text;
}

TEST(SessionEnvironment, CarriesTheUserAndTheDisplay) {
  const auto env = session_environment({"7", kNobody, ":1"}, ":1");
  auto has = [&](const std::string& entry) { return std::find(env.begin(), env.end(), entry) != env.end(); };
  EXPECT_TRUE(has("DISPLAY=:1"));
  EXPECT_TRUE(has("USER=nobody"));
  EXPECT_TRUE(has("LOGNAME=nobody"));
  EXPECT_TRUE(has("XDG_SESSION_ID=7"));
  EXPECT_TRUE(has("PATH=/usr/local/bin:/usr/bin:/bin"));
}

TEST(InputDesktop, IsTheSessionsDisplay) {
  EXPECT_EQ(input_desktop_name({"2", 1000, ":0"}), std::optional<std::string>(":0"));
  EXPECT_EQ(input_desktop_name({"2", 1000, ""}), std::nullopt);
}

}  // namespace
