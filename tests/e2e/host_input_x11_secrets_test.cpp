// The technician's input reaching an X client through a real `vantoria host --headless` with the
// X11 capture and the XTest injector (this file runs under Xvfb and scripts/with-keyring).

#include "app/host/host_messages.h"
#include "app/host_technician.h"
#include "app/host_testing.h"
#include "e2e/host_process.h"
#include "platform/x11_test_env.h"

namespace {

using namespace host_test;
using wire::Message;

// Messages are made in plain functions: GCC 12 miscompiles braced initialisers in coroutines.
Message input(wire::InputEvent event) { return Message{std::move(event)}; }
Message ping_marker() { return Message{wire::Ping{77, 77}}; }
Message pong_marker() { return Message{wire::Pong{77, 77}}; }

struct Technician {
  std::string server;
  vantoria_app::relay::ServerKey key;
  vantoria_core::id::DeviceId id;
  std::string password;
  std::vector<wire::InputEvent> events;
  TechnicianView view;
};

// Authenticates, waits for SessionInfo and the first frame, sends the events and leaves with Bye.
asio::awaitable<bool> drive(Technician& t) {
  auto connecting = technician_connect(t.server, t.key, t.id, t.password);
  Result<session::SecureChannel> channel = co_await std::move(connecting);
  if (!channel.ok()) co_return false;
  const bool started = co_await read_until(*channel, t.view, 1);
  if (!started) co_return false;
  for (const wire::InputEvent& event : t.events) {
    const Message message = input(event);
    co_await session::session_send(*channel, message);
    co_await pause_for(milliseconds(50));
  }
  co_await pause_for(milliseconds(500));  // the injection thread catches up
  // A ping marks the end: what the client queued before its answer has been read.
  const Message marker = ping_marker();
  co_await session::session_send(*channel, marker);
  for (;;) {
    const bool took = co_await t.view.take(*channel);
    if (!took) co_return false;
    if (std::find(t.view.others.begin(), t.view.others.end(), pong_marker()) != t.view.others.end()) break;
  }
  const Message bye = vantoria_app::host::bye_message();
  co_await session::session_send(*channel, bye);
  co_return true;
}

std::vector<wire::InputEvent> the_events() {
  return {wire::MouseMove{200, 180},
          wire::MouseButton{wire::PointerButton::Left, true},
          wire::MouseButton{wire::PointerButton::Left, false},
          wire::Key{wire::KeyCode::ch(U'x'), wire::Modifiers{}},
          wire::Text{"ação ç"}};
}

struct Started {
  std::unique_ptr<vantoria_test::RelayProcess> relay;
  std::unique_ptr<HostProcess> host;
};

Started start_host(std::vector<std::string> extra, std::vector<std::string> environment = {}) {
  Started started;
  started.relay = vantoria_test::RelayProcess::start();
  if (!started.relay) return started;
  started.host = std::make_unique<HostProcess>(*started.relay, std::move(extra), std::move(environment));
  return started;
}

TEST(HostInputX11, TechnicianInputReachesTheFocusedWindow) {
  x11_test::Target target;
  Started s = start_host({});
  ASSERT_TRUE(s.relay);
  ASSERT_TRUE(s.host->wait_for("  Senha:     ", 1, seconds(30))) << s.host->err();
  Technician t{s.relay->address(), s.relay->public_key(), id_of(s.host->last("  Seu ID:    ")),
               s.host->last("  Senha:     "), the_events(), {}};
  // The window reads while the session runs: a character typed through a remapped key reads
  // right only before the key is given back.
  std::optional<bool> driven;
  std::thread technician([&] { driven = run(drive(t), 2, seconds(60)); });
  const x11_test::Seen seen = target.read_until([](const x11_test::Seen& seen) {
    return seen.text.find("ação ç") != std::string::npos;
  });
  technician.join();
  ASSERT_TRUE(driven && *driven) << s.host->err();
  ASSERT_TRUE(t.view.session_info);
  EXPECT_TRUE(t.view.session_info->control_allowed);
  // The move put the pointer at (200, 180) of the screen: (100, 80) inside the window.
  EXPECT_EQ(seen.buttons, (std::vector<std::string>{"press 1 @100,80", "release 1 @100,80"}));
  EXPECT_EQ(seen.text, "xação ç");
  EXPECT_NE(std::find(seen.keys.begin(), seen.keys.end(), "+x"), seen.keys.end());
  EXPECT_NE(std::find(seen.keys.begin(), seen.keys.end(), "-x"), seen.keys.end());
}

TEST(HostInputX11, ViewOnlyInjectsNothing) {
  x11_test::Target target;
  Started s = start_host({"--view-only"});
  ASSERT_TRUE(s.relay);
  ASSERT_TRUE(s.host->wait_for("  Senha:     ", 1, seconds(30))) << s.host->err();
  EXPECT_NE(s.host->out().find("  (somente visualização: mouse e teclado desligados)\n"), std::string::npos);
  Technician t{s.relay->address(), s.relay->public_key(), id_of(s.host->last("  Seu ID:    ")),
               s.host->last("  Senha:     "), the_events(), {}};
  auto driven = run(drive(t), 2, seconds(60));
  ASSERT_TRUE(driven && *driven) << s.host->err();
  ASSERT_TRUE(t.view.session_info);
  EXPECT_FALSE(t.view.session_info->control_allowed);
  const x11_test::Seen seen = target.settle();
  EXPECT_TRUE(seen.buttons.empty());
  EXPECT_TRUE(seen.keys.empty());
  EXPECT_TRUE(seen.text.empty());
}

TEST(HostInputX11, AServerThatRefusesInjectionIsReportedOnce) {
  // An X server without XTest: every injected event is refused.
  x11_test::PrivateXvfb display("-extension XTEST");
  ASSERT_TRUE(display.running());
  Started s = start_host({}, {"DISPLAY=" + display.name()});
  ASSERT_TRUE(s.relay);
  ASSERT_TRUE(s.host->wait_for("  Senha:     ", 1, seconds(30))) << s.host->err();
  Technician t{s.relay->address(), s.relay->public_key(), id_of(s.host->last("  Seu ID:    ")),
               s.host->last("  Senha:     "), the_events(), {}};
  auto driven = run(drive(t), 2, seconds(60));
  ASSERT_TRUE(driven && *driven) << s.host->err();
  const auto notices = std::count(t.view.others.begin(), t.view.others.end(), Message{wire::NoticeKind::InputBlocked});
  EXPECT_EQ(notices, 1) << s.host->err();
}

}  // namespace
