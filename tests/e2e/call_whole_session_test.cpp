// A whole session with a call: the client side's host task (in process, synthetic screen and
// media devices) registered at the reference relay process, and the support side's connect task
// with its own synthetic devices; over the relay and over the direct link.
#include <gtest/gtest.h>

#include <thread>

#include "app/call/call_messages.h"
#include "app/call/chat.h"
#include "app/call_testing_session.h"
#include "app/host_on_thread.h"
#include "app/technician/connect.h"
#include "core/media/fake_devices.h"
#include "support/relay_process.h"

namespace {

using namespace call_test;

double level_of(const media::FakeMediaDevices& devices) {
  std::lock_guard<std::mutex> lock(devices.speaker_level->lock);
  return devices.speaker_level->value;
}

class CallWholeSession : public ::testing::TestWithParam<bool> {};

TEST_P(CallWholeSession, ChatAndCallAreCarried) {
  const bool direct = GetParam();
  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  auto client_devices = std::make_shared<media::FakeMediaDevices>();
  auto support_devices = std::make_shared<media::FakeMediaDevices>();
  call::CallHandle client = call::new_call_state(client_devices, true);
  call::CallHandle support = call::new_call_state(support_devices, false);

  vantoria_app::config::HostConfig config = host_test::call_host_config(*relay, client, !direct);
  const vantoria_core::id::DeviceId id = config.identity->device_id();
  technician::testing::ConsoleLines console;
  technician::testing::Commands commands;
  std::atomic<bool> technician_done{false};
  // Last in, first stopped: the technician's task below runs on the host's thread too.
  host_test::HostOnThread host(std::move(config));
  asio::io_context& io = host.io();

  const std::optional<std::string> password = host.wait_for_password();
  ASSERT_TRUE(password);

  technician::ConnectParams params;
  params.server = relay->address();
  params.server_key = relay->public_key();
  params.no_p2p = !direct;
  params.target = id;
  params.password = *password;
  params.call = support;
  params.display = console.display();
  params.commands = std::move(commands.channel.rx);
  asio::co_spawn(io, technician::technician_connect(std::move(params)),
                 [&](std::exception_ptr, vantoria_core::AppResult<void>) { technician_done.store(true); });

  EXPECT_TRUE(eventually([&] {
    return call::call_snapshot(*support).peer_features == 7u && call::call_snapshot(*client).peer_features == 7u;
  }));
  EXPECT_EQ(call::submit_chat(*support, "olá, aqui é o suporte"), std::nullopt);
  EXPECT_EQ(call::submit_chat(*client, "oi!"), std::nullopt);
  EXPECT_TRUE(eventually([&] { return texts_of(*client, call::kSenderPeer) == std::vector<std::string>{"olá, aqui é o suporte"}; }));
  EXPECT_TRUE(eventually([&] { return texts_of(*support, call::kSenderPeer) == std::vector<std::string>{"oi!"}; }));

  EXPECT_EQ(call::set_microphone(*client, true), std::nullopt);
  EXPECT_EQ(call::set_camera(*client, true), std::nullopt);
  EXPECT_EQ(call::set_microphone(*support, true), std::nullopt);
  uint64_t seen = 0;
  EXPECT_TRUE(eventually([&] {
    return std::holds_alternative<call::Frame>(call::take_remote_frame_if_changed(*support, seen));
  }));
  EXPECT_TRUE(eventually([&] { return level_of(*support_devices) > 1000.0; }));
  EXPECT_TRUE(eventually([&] { return level_of(*client_devices) > 1000.0; }));

  commands.channel.tx.try_send(technician::CloseSession{});
  EXPECT_TRUE(eventually([&] { return technician_done.load(); }));
  EXPECT_TRUE(eventually([&] { return !call::call_snapshot(*client).session_attached; }));
  EXPECT_FALSE(call::call_snapshot(*client).mic_on);
  const std::string road = direct ? "transporte: conexão direta (QUIC)" : "transporte: relay pelo servidor";
  EXPECT_TRUE(console.has(road));
}

INSTANTIATE_TEST_SUITE_P(Roads, CallWholeSession, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DirectLink" : "Relay"; });

}  // namespace
