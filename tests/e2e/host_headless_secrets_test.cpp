// `vantoria host --headless --fake-screen` as a real process against a real vantoria-relay, with
// its identity in a private keyring (this file runs under scripts/with-keyring).

#include "app/host_technician.h"
#include "app/host_testing.h"
#include "e2e/host_process.h"
#include "support/relay_process.h"

namespace {

using namespace host_test;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint32_t kFakeWidth = 640;
constexpr uint32_t kFakeHeight = 400;


struct Watch {
  std::string server;
  vantoria_app::relay::ServerKey key;
  vantoria_core::id::DeviceId id;
  std::string password;
  TechnicianView view;
  bool authenticated = false;
};

asio::awaitable<bool> watch_twenty_frames(Watch& w) {
  auto connecting = technician_connect(w.server, w.key, w.id, w.password);
  Result<session::SecureChannel> channel = co_await std::move(connecting);
  w.authenticated = channel.ok();
  if (!channel.ok()) co_return false;
  const bool streamed = co_await read_until(*channel, w.view, 20);
  co_return streamed;
}

TEST(HostHeadless, ShowsTheBannerAndStreamsTheFakeScreen) {
  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  HostProcess host(*relay, {"--fake-screen"});
  ASSERT_TRUE(host.wait_for("  Senha:     ", 1, seconds(30))) << host.err();

  const std::string out = host.out();
  EXPECT_EQ(HostProcess::occurrences(out, std::string(42, '=') + "\n"), 2u);
  EXPECT_EQ(HostProcess::occurrences(out, "  (senha de sessão: muda a cada atendimento)\n"), 1u);
  const std::string password = host.last("  Senha:     ");
  EXPECT_EQ(password.size(), 10u);
  const std::string shown_id = host.last("  Seu ID:    ");
  ASSERT_EQ(shown_id.size(), 11u);

  Watch w{relay->address(), relay->public_key(), id_of(shown_id), password, {}, false};
  auto streamed = run(watch_twenty_frames(w), 2, seconds(60));
  ASSERT_TRUE(streamed);
  EXPECT_TRUE(w.authenticated);
  EXPECT_TRUE(*streamed);
  EXPECT_TRUE(w.view.session_info);  // control is off here: no X display to inject into
  ASSERT_TRUE(w.view.screen_info);
  EXPECT_EQ(w.view.screen_info->width, kFakeWidth);
  EXPECT_EQ(w.view.screen_info->height, kFakeHeight);
  EXPECT_GE(w.view.frames, 20u);
  EXPECT_TRUE(canvas_equals_synthetic(w.view.canvas, kFakeWidth, kFakeHeight, 600)) << w.view.jpeg_tiles << " jpeg tiles";
  // The technician left: the host waits again with a new password.
  EXPECT_TRUE(host.wait_for("  Senha:     ", 2, seconds(30)));
  EXPECT_NE(host.last("  Senha:     "), password);
}

TEST(HostHeadless, RegistersAgainUnderTheSameIdWhenTheRelayComesBack) {
  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  HostProcess host(*relay, {"--fake-screen"});
  ASSERT_TRUE(host.wait_for("  Senha:     ", 1, seconds(30))) << host.err();
  const std::string shown_id = host.last("  Seu ID:    ");
  const uint16_t port = relay->port();

  relay->stop();
  ASSERT_TRUE(host.wait_for("; nova tentativa em 4s", 1, seconds(20))) << host.out();
  const std::string out = host.out();
  const size_t first = out.find("; nova tentativa em 1s");
  const size_t second = out.find("; nova tentativa em 2s");
  const size_t third = out.find("; nova tentativa em 4s");
  EXPECT_TRUE(first != std::string::npos && first < second && second < third) << out;
  EXPECT_NE(out.find("sem ligação com o servidor ("), std::string::npos) << out;

  relay = vantoria_test::RelayProcess::start("127.0.0.1", {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(relay);
  ASSERT_TRUE(host.wait_for("  Senha:     ", 2, seconds(30))) << host.out();
  EXPECT_EQ(host.last("  Seu ID:    "), shown_id);
}

TEST(HostHeadless, ATakenOverIdStopsTheHostForGood) {
  auto relay = vantoria_test::RelayProcess::start("127.0.0.1", {"--refuse", "6"});
  ASSERT_TRUE(relay);
  HostProcess host(*relay, {"--fake-screen"});
  const std::optional<int> code = host.wait_exit(seconds(30));
  ASSERT_TRUE(code) << host.out() << host.err();
  EXPECT_EQ(*code, 1);
  const std::string text = "registro recusado: outra instância deste dispositivo assumiu o ID";
  EXPECT_NE((host.out() + host.err()).find(text), std::string::npos) << host.out() << host.err();
}

}  // namespace
