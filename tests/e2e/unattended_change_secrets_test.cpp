// The fixed password changed from the command line while a client runs: `vantoria unattended
// set|off` as a user types them on a terminal, against a running `vantoria host` process and a
// real relay, with the vault in a private keyring. The moment the command has ended, a technician
// with the withdrawn password is refused and one with the password now in force gets in.

#include <unistd.h>

#include "app/host_technician.h"
#include "app/host_testing.h"
#include "e2e/host_process.h"
#include "support/pseudo_terminal.h"
#include "support/relay_process.h"
#include "support/temp_dir.h"

namespace {

using namespace host_test;
using std::chrono::seconds;
using vantoria_test::PtyChild;

// `vantoria unattended <UNATTENDED_ACTION>` on the child's own terminal.
VANTORIA_CHILD_ROLE(vantoria_unattended) {
  const char* program = std::getenv("VANTORIA_BIN");
  const char* action = std::getenv("UNATTENDED_ACTION");
  ::execl(program, program, "unattended", action, static_cast<char*>(nullptr));
  return 127;
}

// Runs `unattended set` (typing `password` twice) or `unattended off`, to its end.
void unattended(const std::string& action, const std::string& password = "") {
  auto child = PtyChild::start("vantoria_unattended", {{"UNATTENDED_ACTION", action}});
  if (action == "set") {
    ASSERT_TRUE(child.wait_for("Senha fixa: ")) << child.output();
    child.type(password + "\n");
    ASSERT_TRUE(child.wait_for("Confirme:   ")) << child.output();
    child.type(password + "\n");
  }
  const int status = child.wait_exit();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.output();
}

enum class Outcome { Admitted, Refused, Other };

const char* name_of(Outcome outcome) {
  switch (outcome) {
    case Outcome::Admitted: return "admitted";
    case Outcome::Refused: return "refused as a wrong password";
    case Outcome::Other: return "neither";
  }
  return "?";
}

struct Attempt {
  std::string server;
  vantoria_app::relay::ServerKey key;
  vantoria_core::id::DeviceId id;
  std::string password;
  Outcome outcome = Outcome::Other;
};

// Admitted: the session runs (its SessionInfo comes), then the technician says Bye.
asio::awaitable<bool> attempt_session(Attempt& a) {
  auto connecting = technician_connect(a.server, a.key, a.id, a.password);
  Result<session::SecureChannel> channel = co_await std::move(connecting);
  if (!channel.ok()) {
    a.outcome = channel.error().is(CoreError::Kind::BadPassword) ? Outcome::Refused : Outcome::Other;
    co_return true;
  }
  TechnicianView view;
  const bool running = co_await read_until(*channel, view, 0);
  a.outcome = running ? Outcome::Admitted : Outcome::Other;
  const wire::Message bye{wire::Bye{}};
  co_await session::session_send(*channel, bye);
  co_return true;
}

class UnattendedChange : public ::testing::Test {
 protected:
  void SetUp() override {
    relay_ = vantoria_test::RelayProcess::start();
    ASSERT_TRUE(relay_);
    host_.emplace(*relay_, std::vector<std::string>{"--fake-screen"}, client_home(home_.path()));
    ASSERT_TRUE(host_->wait_for("  Senha:     ", 1, seconds(30))) << host_->err();
    id_ = id_of(host_->last("  Seu ID:    "));
  }

  Outcome attempt(const std::string& password) {
    Attempt a{relay_->address(), relay_->public_key(), id_, password};
    EXPECT_TRUE(run(attempt_session(a), 2, seconds(60)));
    return a.outcome;
  }

  // The host has begun `more` further waits, each with its banner: one for each change of the
  // password and one after each technician (admitted or refused).
  void waits(size_t more) {
    banners_ += more;
    ASSERT_TRUE(host_->wait_for("  Senha:     ", banners_, seconds(90))) << host_->out();
  }

  vantoria_test::TempDir home_{"unattended-change"};
  std::unique_ptr<vantoria_test::RelayProcess> relay_;
  std::optional<HostProcess> host_;
  vantoria_core::id::DeviceId id_{};
  size_t banners_ = 1;
};

TEST_F(UnattendedChange, TheCommandLineSetsReplacesAndRemovesTheFixedPasswordOfARunningClient) {
  const std::string session_password = host_->last("  Senha:     ");
  struct Step {
    const char* what;
    std::string action;
    std::string password;  // of `set`
    std::vector<std::pair<std::string, Outcome>> attempts;
  };
  const std::vector<Step> steps = {
      {"set", "set", "primeira-fixa", {{"primeira-fixa", Outcome::Admitted}}},
      {"replaced", "set", "segunda-fixa", {{"primeira-fixa", Outcome::Refused}, {"segunda-fixa", Outcome::Admitted}}},
      {"removed", "off", "", {{"segunda-fixa", Outcome::Refused}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_NO_FATAL_FAILURE(unattended(step.action, step.password));
    // No waiting for the client: the change is done when the command has ended.
    size_t more = 2;  // the change's wait, then the one after this technician
    for (const auto& [password, expected] : step.attempts) {
      SCOPED_TRACE(password);
      EXPECT_STREQ(name_of(attempt(password)), name_of(expected)) << host_->out() << host_->err();
      ASSERT_NO_FATAL_FAILURE(waits(more));
      more = 1;
    }
  }
  // Five waits under a fixed password (set, after its session, replaced, after the refusal,
  // after the session); then a session password again: a new one, that works.
  EXPECT_EQ(HostProcess::occurrences(host_->out(), "  Senha:     (fixa, guardada no cofre)\n"), 5u) << host_->out();
  const std::string shown = host_->last("  Senha:     ");
  ASSERT_EQ(shown.size(), 10u) << host_->out();
  EXPECT_NE(shown, session_password);
  EXPECT_STREQ(name_of(attempt(shown)), name_of(Outcome::Admitted));
}

}  // namespace
