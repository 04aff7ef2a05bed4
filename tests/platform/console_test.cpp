#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "core/error/error.h"
#include "platform/console/local_time.h"
#include "platform/console/password_prompt.h"
#include "support/pseudo_terminal.h"

namespace {

using vantoria_platform::console::format_local_time;
using vantoria_platform::console::read_password;
using vantoria_test::PtyChild;

// Reads one password and reports what arrived and whether echo is back on afterwards.
VANTORIA_CHILD_ROLE(prompt_once) {
  auto answer = read_password("Senha fixa: ");
  if (!answer.ok()) {
    std::cout << "erro: " << vantoria_core::core_error_display(answer.error()) << std::endl;
    return 1;
  }
  termios t{};
  tcgetattr(0, &t);
  std::cout << "lido=[" << answer->view() << "] eco=" << ((t.c_lflag & ECHO) ? "ligado" : "desligado")
            << std::endl;
  return 0;
}

bool echo_on(const PtyChild& child) { return (child.settings().c_lflag & ECHO) != 0; }

TEST(PasswordPrompt, ReadsALineFromTheTerminalWithoutEcho) {
  auto child = PtyChild::start("prompt_once");
  ASSERT_TRUE(child.wait_for("Senha fixa: ")) << child.output();
  EXPECT_FALSE(echo_on(child));
  child.type("s3gredo com espaço\n");
  ASSERT_TRUE(child.wait_for("lido=[s3gredo com espaço] eco=ligado")) << child.output();
  int status = child.wait_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.output();
  // What was typed never appeared on the terminal.
  EXPECT_EQ(child.output().find("s3gredo"), child.output().find("lido=[") + 6) << child.output();
}

TEST(PasswordPrompt, PutsEchoBackWhenTerminatedAtThePrompt) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    auto child = PtyChild::start("prompt_once");
    ASSERT_TRUE(child.wait_for("Senha fixa: ")) << child.output();
    ASSERT_FALSE(echo_on(child));
    kill(child.pid(), signal_number);
    int status = child.wait_exit();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << child.output();
    EXPECT_TRUE(echo_on(child)) << "signal " << signal_number;
  }
}

TEST(PasswordPrompt, FailsWithoutAControllingTerminal) {
  auto child = PtyChild::start("prompt_once", {}, /*controlling_terminal=*/false);
  int status = child.wait_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_NE(child.output().find("erro: erro de E/S: "), std::string::npos) << child.output();
  EXPECT_EQ(child.output().find("Senha fixa"), std::string::npos);
}

TEST(PasswordPrompt, EndOfInputBeforeAnythingIsAnError) {
  auto child = PtyChild::start("prompt_once");
  ASSERT_TRUE(child.wait_for("Senha fixa: "));
  child.type("\x04");  // Ctrl+D on an empty line
  child.wait_exit();
  EXPECT_NE(child.output().find("erro: erro de E/S: fim da entrada no terminal"), std::string::npos)
      << child.output();
}

class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override { setenv("LC_ALL", "C", 1); }
  void TearDown() override {
    unsetenv("LC_ALL");
    unsetenv("TZ");
  }
};

TEST_F(LocalTime, ShortDateAndTimeWithoutSeconds) {
  setenv("TZ", "UTC", 1);
  const struct {
    uint64_t ms;
    const char* text;
  } cases[] = {
      {0, ""},
      {1, "01/01/70 00:00"},
      {1'700'000'059'999, "11/14/23 22:14"},
      {std::numeric_limits<uint64_t>::max(), ""},
      // The last instant that can be shown, and the first that cannot (about the year 30828).
      {922'337'203'685'477ull - 11'644'473'600'000ull, "09/14/28 02:48"},
      {922'337'203'685'477ull - 11'644'473'600'000ull + 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format_local_time(c.ms), c.text) << c.ms;
}

TEST_F(LocalTime, FollowsTheTimeZone) {
  // POSIX zone rules, so that no zone database is needed.
  setenv("TZ", "BRT3", 1);
  EXPECT_EQ(format_local_time(1), "12/31/69 21:00");
  setenv("TZ", "JST-9", 1);
  EXPECT_EQ(format_local_time(1), "01/01/70 09:00");
}

}  // namespace
