#include <gtest/gtest.h>

#include "app/main/host_factories.h"
#include "app/main/modes.h"
#include "core/screen/synthetic.h"

using namespace vantoria_app;
using cli::CliCommand;
using config::CaptureChoice;

namespace {

main::ServerKey key_of(uint8_t byte) {
  main::ServerKey key;
  key.fill(byte);
  return key;
}

cli::Cli relay_cli() {
  cli::Cli cli;
  cli.server = "relay.example:7000";
  cli.no_p2p = true;
  return cli;
}

TEST(HostConfigRecord, CaptureChoiceFollowsTheFlags) {
  struct Case {
    CliCommand::Host host;
    CaptureChoice expected;
  };
  CliCommand::Host plain, dxgi, gdi, both, agent_gdi;
  dxgi.dxgi = true;
  gdi.gdi = true;
  both.dxgi = both.gdi = true;
  agent_gdi.agent = agent_gdi.gdi = true;
  for (const Case& c : {Case{plain, CaptureChoice::Automatic}, Case{dxgi, CaptureChoice::Dxgi},
                        Case{gdi, CaptureChoice::Gdi}, Case{both, CaptureChoice::Dxgi},
                        Case{agent_gdi, CaptureChoice::Dxgi}}) {
    EXPECT_EQ(main::capture_choice_for(c.host), c.expected);
  }
}

TEST(HostConfigRecord, RemoteControlNeedsSettingsAndNoViewOnly) {
  struct Case {
    bool allow_control;
    bool view_only;
    bool expected;
  };
  for (const Case& c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false},
                        Case{false, true, false}}) {
    CliCommand::Host host;
    host.view_only = c.view_only;
    settings::DeviceConfig settings{c.allow_control, std::nullopt};
    auto config = main::host_config_from(relay_cli(), host, key_of(7), settings);
    EXPECT_EQ(config.remote_control_enabled, c.expected) << c.allow_control << c.view_only;
  }
}

TEST(HostConfigRecord, RelaySettingsAndLossless) {
  CliCommand::Host host;
  host.lossless = true;
  auto config = main::host_config_from(relay_cli(), host, key_of(7), settings::DeviceConfig{});
  EXPECT_EQ(config.server, "relay.example:7000");
  EXPECT_EQ(config.server_key, key_of(7));
  EXPECT_TRUE(config.no_p2p);
  EXPECT_FALSE(config.lossy_allowed);
  EXPECT_TRUE(config.capture_factory);
  EXPECT_FALSE(config.unattended_key);
  EXPECT_TRUE(main::host_config_from(relay_cli(), CliCommand::Host{}, key_of(7), {}).lossy_allowed);
}

TEST(HostConfigRecord, FakeScreenGivesFreshSyntheticSources) {
  CliCommand::Host host;
  host.fake_screen = true;
  host.gdi = true;  // unused with the synthetic screen
  auto config = main::host_config_from(relay_cli(), host, key_of(1), settings::DeviceConfig{});
  auto first = config.capture_factory();
  auto second = config.capture_factory();
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  auto* a = dynamic_cast<vantoria_core::screen::SyntheticCapture*>(first->get());
  auto* b = dynamic_cast<vantoria_core::screen::SyntheticCapture*>(second->get());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  for (auto* capture : {a, b}) {
    EXPECT_FALSE(capture->frame_limit.has_value());
    EXPECT_EQ(capture->interval, std::chrono::milliseconds(100));
    EXPECT_EQ(capture->width, 640u);
    EXPECT_EQ(capture->height, 400u);
  }
}

TEST(ConnectRecords, ConfigCarriesTheRelaySettings) {
  auto config = main::connect_config_from(relay_cli(), key_of(9));
  EXPECT_EQ(config.server, "relay.example:7000");
  EXPECT_EQ(config.server_key, key_of(9));
  EXPECT_TRUE(config.no_p2p);
}

TEST(ConnectRecords, PlanChecksTheIdFirstThenTheCombination) {
  struct Case {
    CliCommand::Connect connect;
    std::string error;  // empty: accepted
    bool has_target = false;
  };
  const std::string together = "informe o ID e --password juntos, ou nenhum dos dois";
  const std::string headless = "--headless exige o ID e --password";
  const std::vector<Case> cases = {
      {{std::nullopt, std::nullopt, false, {}}, "", false},
      {{std::nullopt, std::nullopt, true, {}}, headless},
      {{std::nullopt, "pw", false, {}}, together},
      {{std::nullopt, "pw", true, {}}, headless},
      {{"123 456 789", std::nullopt, false, {}}, together},
      {{"123 456 789", std::nullopt, true, {}}, headless},
      {{"123 456 789", "pw", false, 3u}, "", true},
      {{"123-456-789", "", true, {}}, "", true},
      {{"123", std::nullopt, true, {}}, "ID inválido: 123 (esperado 9 dígitos)"},
      {{" 12 345 ", "pw", false, {}}, "ID inválido:  12 345  (esperado 9 dígitos)"},
  };
  for (const auto& c : cases) {
    auto plan = main::plan_connect(c.connect);
    const std::string label = c.connect.id.value_or("-") + "/" + c.connect.password.value_or("-");
    if (!c.error.empty()) {
      ASSERT_FALSE(plan.ok()) << label;
      EXPECT_EQ(plan.error().display(), c.error) << label;
      continue;
    }
    ASSERT_TRUE(plan.ok()) << label << ": " << plan.error().display();
    EXPECT_EQ(plan->target.has_value(), c.has_target) << label;
    EXPECT_EQ(plan->headless, c.connect.headless);
    EXPECT_EQ(plan->pings, c.connect.pings);
    if (plan->target) {
      EXPECT_EQ(plan->target->id.value, 123456789u);
      EXPECT_EQ(plan->target->password, *c.connect.password);
    }
  }
}

}  // namespace
