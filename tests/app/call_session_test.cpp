#include <gtest/gtest.h>

#include "app/call/call_messages.h"
#include "app/call/chat.h"
#include "app/call_testing_session.h"
#include "core/media/fake_devices.h"

namespace {

using namespace call_test;
using wire::Message;

std::shared_ptr<media::FakeMediaDevices> fake_devices() { return std::make_shared<media::FakeMediaDevices>(); }

TEST(CallSessionTest, ChatInvitationAndMediaStateCrossBothLoops) {
  CallSession session(call::new_call_state(fake_devices(), true), call::new_call_state(fake_devices(), false));
  call::CallState& client = *session.client;
  call::CallState& support = *session.support;
  const bool ran = session.run([&] {
    ASSERT_TRUE(eventually([&] { return session.features_known(); }));
    EXPECT_EQ(call::call_snapshot(client).peer_features, 7u);
    EXPECT_EQ(call::call_snapshot(support).peer_features, 7u);

    for (const char* line : {"um", "dois", "três"}) EXPECT_EQ(call::submit_chat(support, line), std::nullopt);
    EXPECT_EQ(call::submit_chat(client, "quatro"), std::nullopt);
    const std::vector<std::string> sent{"um", "dois", "três"};
    EXPECT_TRUE(eventually([&] { return texts_of(client, call::kSenderPeer) == sent; }));
    EXPECT_TRUE(eventually([&] { return texts_of(support, call::kSenderPeer) == std::vector<std::string>{"quatro"}; }));

    EXPECT_TRUE(call::send_to_peer(support, Message{wire::CallInvite{true, true}}));
    EXPECT_TRUE(eventually([&] { return call::call_snapshot(client).pending_invite.has_value(); }));
    EXPECT_EQ(call::set_microphone(client, true), std::nullopt);
    EXPECT_TRUE(eventually([&] { return call::call_snapshot(support).peer_media.mic; }));
    EXPECT_EQ(call::set_microphone(client, false), std::nullopt);
    EXPECT_TRUE(eventually([&] { return !call::call_snapshot(support).peer_media.mic; }));
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(notes_of(support), (std::vector<std::string>{"o cliente ligou o microfone", "o cliente desligou o microfone"}));
  const std::vector<std::string> client_notes = notes_of(client);
  EXPECT_EQ(client_notes.front(), "o suporte convidou para ligar o microfone e a câmera");
  // Both sessions are over: no link, nothing on.
  EXPECT_FALSE(call::call_snapshot(client).session_attached);
  EXPECT_FALSE(call::call_snapshot(support).session_attached);
  EXPECT_EQ(call::check_peer_feature(client, wire::FEATURE_CONVERSATION), "sem sessão ativa");
}

double level_of(const media::FakeMediaDevices& devices) {
  std::lock_guard<std::mutex> lock(devices.speaker_level->lock);
  return devices.speaker_level->value;
}

// The client's synthetic microphone and camera reach the support side's speaker and window, and
// the support side's microphone the client's speaker.
TEST(CallSessionTest, CallCarriesAudioAndPicturesBothWays) {
  auto client_devices = fake_devices();
  auto support_devices = fake_devices();
  CallSession session(call::new_call_state(client_devices, true), call::new_call_state(support_devices, false));
  call::CallState& client = *session.client;
  call::CallState& support = *session.support;
  const bool ran = session.run([&] {
    ASSERT_TRUE(eventually([&] { return session.features_known(); }));
    EXPECT_EQ(call::set_microphone(client, true), std::nullopt);
    EXPECT_EQ(call::set_camera(client, true), std::nullopt);
    EXPECT_EQ(call::set_microphone(support, true), std::nullopt);
    uint64_t seen = 0;
    std::optional<call::Frame> picture;
    EXPECT_TRUE(eventually([&] {
      call::FrameChange change = call::take_remote_frame_if_changed(support, seen);
      if (auto* frame = std::get_if<call::Frame>(&change)) picture = *frame;
      return picture.has_value();
    }));
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(std::make_pair(picture->width, picture->height), std::make_pair(320u, 240u));
    // The tone plays once 100 ms have been buffered.
    EXPECT_TRUE(eventually([&] { return level_of(*support_devices) > 1000.0; }));
    EXPECT_TRUE(eventually([&] { return level_of(*client_devices) > 1000.0; }));
    EXPECT_TRUE(call::call_snapshot(support).peer_media.mic && call::call_snapshot(support).peer_media.cam);
  });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(call::call_snapshot(client).mic_on);
  EXPECT_FALSE(call::call_snapshot(client).camera_on);
  EXPECT_EQ(call::call_snapshot(client).mic_level, 0.0f);
}

// A client without the call engine echoes the probe: its word is 0, and it is sent nothing.
TEST(CallSessionTest, PeerWithoutFeaturesGetsNoCallMessages) {
  CallSession session(nullptr, call::new_call_state(fake_devices(), false));
  call::CallState& support = *session.support;
  const bool ran = session.run([&] {
    ASSERT_TRUE(eventually([&] { return session.features_known(); }));
    EXPECT_EQ(call::call_snapshot(support).peer_features, 0u);
    const std::string refusal = "o cliente usa uma versão antiga do Kelvano, sem este recurso";
    EXPECT_EQ(call::submit_chat(support, "oi"), refusal);
    EXPECT_EQ(call::set_camera(support, true), refusal);
    EXPECT_FALSE(call::call_snapshot(support).camera_on);
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(notes_of(support), std::vector<std::string>{
                                   "o cliente usa uma versão antiga do Kelvano: sem conversa, chamada nem gravação nesta sessão"});
  EXPECT_TRUE(texts_of(support, call::kSenderOwn).empty());
}

}  // namespace
