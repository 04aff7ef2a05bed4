// The conversation panel's decisions without a window: availability, texts, picture sizes, what
// a camera picture does to its texture, the invitation and saving the conversation.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/call/chat.h"
#include "app/call_testing.h"
#include "app/call_ui/device_switch.h"
#include "app/call_ui/panel_rules.h"
#include "core/media/fake_devices.h"

namespace {

using namespace call_test;
using namespace vantoria_app::call_ui;

call::CallSnapshot snapshot(bool attached, std::optional<uint64_t> features, bool mic_on = false, bool camera_on = false) {
  call::CallSnapshot out;
  out.session_attached = attached;
  out.peer_features = features;
  out.mic_on = mic_on;
  out.camera_on = camera_on;
  return out;
}

TEST(CallUiRules, WhatThePanelOffers) {
  struct Case {
    call::CallSnapshot snapshot;
    PanelAvailability expected;
  };
  const Case cases[] = {
      {snapshot(false, std::nullopt), {false, false, false}},
      {snapshot(true, std::nullopt), {false, false, false}},          // features not known yet
      {snapshot(true, std::nullopt, true), {false, false, true}},     // an own microphone can go off
      {snapshot(false, 7, false, true), {false, false, true}},        // as can a camera after the end
      {snapshot(true, 7), {true, true, true}},
      {snapshot(true, 1), {false, true, false}},                      // chat only
      {snapshot(true, 0), {false, false, false}},                     // an older program
  };
  for (const Case& c : cases) EXPECT_EQ(panel_availability(c.snapshot), c.expected);
}

TEST(CallUiRules, PeerLineAndInvitationTexts) {
  EXPECT_EQ(peer_media_line({true, true}, "cliente"), "cliente: microfone e câmera ligados");
  EXPECT_EQ(peer_media_line({true, false}, "suporte"), "suporte: microfone ligado");
  EXPECT_EQ(peer_media_line({false, true}, "cliente"), "cliente: câmera ligada");
  EXPECT_EQ(peer_media_line({false, false}, "cliente"), "cliente: microfone e câmera desligados");
  EXPECT_EQ(invite_hover("cliente"), "pede ao cliente para ligar microfone e câmera (ele decide)");
}

TEST(CallUiRules, TimeLabelIsTheTimeOfDay) {
  EXPECT_EQ(message_time_label("14/12/2026 21:53"), "21:53");
  EXPECT_EQ(message_time_label("21:53"), "21:53");
  EXPECT_EQ(message_time_label("14/12/2026 21:53 "), "21:53");
  EXPECT_EQ(message_time_label(""), "");
}

TEST(CallUiRules, CameraTextureFollowsThePicture) {
  const call::Frame small{vantoria_core::screen::PixelBytes(320 * 240 * 4), 320, 240};
  struct Case {
    call::FrameChange change;
    std::optional<PictureSize> texture;
    CameraTextureStep expected;
  };
  const Case cases[] = {
      {call::FrameUnchanged{}, PictureSize{320, 240}, CameraTextureStep::Keep},
      {call::FrameUnchanged{}, std::nullopt, CameraTextureStep::Keep},
      {call::FrameCleared{}, PictureSize{320, 240}, CameraTextureStep::Free},
      {small, std::nullopt, CameraTextureStep::Create},
      {small, PictureSize{320, 240}, CameraTextureStep::UpdateInPlace},
      {small, PictureSize{320, 180}, CameraTextureStep::Create},
      {small, PictureSize{160, 240}, CameraTextureStep::Create},
  };
  for (const Case& c : cases) EXPECT_EQ(camera_texture_step(c.change, c.texture), c.expected);
}

TEST(CallUiRules, PicturesAreScaledToThePanel) {
  struct Case {
    DrawSize size;
    float width;
    float height;
  };
  const Case cases[] = {
      {remote_picture_size(400, {320, 240}), 400, 300},  // 1.25
      {remote_picture_size(600, {320, 240}), 480, 360},  // capped at 1.5
      {remote_picture_size(200, {320, 240}), 200, 150},
      {local_picture_size(400, {320, 240}), 180, 135},
      {local_picture_size(1000, {320, 240}), 320, 240},  // never enlarged
      {remote_picture_size(400, {0, 0}), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(c.size.width, c.width);
    EXPECT_FLOAT_EQ(c.size.height, c.height);
  }
}

TEST(CallUiRules, CameraPixelsBecomeOpaqueRgba) {
  const call::Frame frame{vantoria_core::screen::PixelBytes{1, 2, 3, 0, 10, 20, 30, 7}, 2, 1};
  EXPECT_EQ(camera_rgba(frame), (std::vector<uint8_t>{3, 2, 1, 255, 30, 20, 10, 255}));
}

TEST(CallUiRules, InvitationNeedsASessionThatTakesCalls) {
  call::CallHandle alone = call::new_call_state_without_devices(false);
  EXPECT_EQ(send_call_invite(*alone), (PanelStatus{"sem sessão ativa", false}));

  AttachedCall waiting(std::make_shared<media::FakeMediaDevices>(), false, 7);
  call::CallHandle unknown = call::new_call_state_without_devices(false);
  call::AttachedQueues queues = call::attach_session(*unknown);
  EXPECT_EQ(send_call_invite(*unknown),
            (PanelStatus{"aguardando o outro lado responder; tente de novo em instantes", false}));

  AttachedCall older(std::make_shared<media::FakeMediaDevices>(), false, 1);
  EXPECT_EQ(send_call_invite(*older.state),
            (PanelStatus{"o cliente usa uma versão antiga do Kelvano, sem este recurso", false}));

  EXPECT_EQ(send_call_invite(*waiting.state), std::nullopt);
  const std::vector<wire::Message> sent = drain(waiting.queues.messages);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], wire::Message{(wire::CallInvite{true, true})});
  EXPECT_EQ(notes_of(*waiting.state), std::vector<std::string>{"convite para a chamada enviado ao cliente"});
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

class SavedConversation : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vantoria-conversas-" + std::to_string(getpid()));
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(SavedConversation, NamesCleanedAndNothingReplaced) {
  EXPECT_EQ(conversation_file_name("14/12/2026 21:53"), "Conversa 14-12-2026-21-53.txt");
  EXPECT_EQ(save_conversation("", dir / "Conversas", "14/12/2026 21:53"), (PanelStatus{"a conversa está vazia", false}));
  EXPECT_FALSE(std::filesystem::exists(dir));

  const std::filesystem::path folder = dir / "Kelvano" / "Conversas";
  const PanelStatus first = save_conversation("linha\r\n", folder, "14/12/2026 21:53");
  const PanelStatus second = save_conversation("outra\r\n", folder, "14/12/2026 21:53");
  const std::filesystem::path first_path = folder / "Conversa 14-12-2026-21-53.txt";
  const std::filesystem::path second_path = folder / "Conversa 14-12-2026-21-53 (2).txt";
  EXPECT_EQ(first, (PanelStatus{"conversa salva em " + first_path.string(), true}));
  EXPECT_EQ(second, (PanelStatus{"conversa salva em " + second_path.string(), true}));
  EXPECT_EQ(read_all(first_path), "\xEF\xBB\xBFlinha\r\n");
  EXPECT_EQ(read_all(second_path), "\xEF\xBB\xBFoutra\r\n");
}

TEST_F(SavedConversation, AFolderThatCannotBeMadeIsReported) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "arquivo") << "x";
  const PanelStatus status = save_conversation("linha\r\n", dir / "arquivo" / "Conversas", "21:53");
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.text.rfind("não foi possível criar " + (dir / "arquivo" / "Conversas").string() + ": ", 0), 0u)
      << status.text;
}

TEST(CallUiRules, TranscriptNamesBothSides) {
  AttachedCall attached(std::make_shared<media::FakeMediaDevices>(), false);
  EXPECT_EQ(conversation_transcript(*attached.state, "cliente"), "");
  ASSERT_EQ(call::submit_chat(*attached.state, "bom dia"), std::nullopt);
  call::handle_call_message(*attached.state, wire::Message{wire::Chat{"olá", 0}});
  const std::string text = conversation_transcript(*attached.state, "cliente");
  EXPECT_NE(text.find("] Você: bom dia\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] cliente: olá\r\n"), std::string::npos) << text;
  EXPECT_EQ(conversations_dir().filename(), "Conversas");
  EXPECT_EQ(conversations_dir().parent_path().filename(), "Kelvano");
}

// Closing the window does not wait for a microphone that is slow to open: the switch goes on
// alone and still reaches the call.
TEST(DeviceSwitchTest, ClosingDoesNotWaitForASlowDevice) {
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    bool gave_up = false;  // the bound passed before the test let the switch go on
    bool done = false;
  };
  auto gate = std::make_shared<Gate>();
  auto call = call::new_call_state(std::make_shared<media::FakeMediaDevices>(), true);
  {
    DeviceSwitch devices;
    devices.start(*call, [gate](call::CallState&) {
      std::unique_lock<std::mutex> guard(gate->lock);
      gate->gave_up = !gate->changed.wait_for(guard, std::chrono::seconds(30), [&] { return gate->released; });
      gate->done = true;
    });
  }  // closed while the device is still opening
  std::lock_guard<std::mutex> guard(gate->lock);
  EXPECT_FALSE(gate->gave_up) << "closing waited for the switch to end";
  gate->released = true;
  gate->changed.notify_all();
}

}  // namespace
