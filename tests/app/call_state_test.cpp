#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/call/call_messages.h"
#include "app/call/chat.h"
#include "app/call_testing.h"

namespace {

using namespace call_test;
using wire::Message;

// ---- The conversation log and the cleaning of chat texts ------------------------------------

TEST(ConversationTest, CleaningKeepsWhatAUserTypedAndDropsControls) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"   ", std::nullopt},
      {"\x01\x02\x7f", std::nullopt},
      {"um\r\ndois", "um\ndois"},
      {"\tum\tdois\t", "um\tdois"},
      {"a\u202Eb", "ab"},
      {"a\u200F\u2060b", "a\u200F\u2060b"},
      {"x\u2066\u2069y\u202Fz", "xy\u202Fz"},
      {"\u00a0olá\u3000", "olá"},
      {"c\xc2\x85" "d", "cd"},  // NEL is a C1 control
  };
  for (const Case& c : cases) EXPECT_EQ(call::sanitize_chat_text(c.in), c.out) << c.in;
}

TEST(ConversationTest, CleaningKeepsAtMost4000Characters) {
  EXPECT_EQ(call::sanitize_chat_text(std::string(5000, 'a'))->size(), 4000u);
  const std::string controls(3999, '\x01');
  EXPECT_EQ(call::sanitize_chat_text(controls + std::string(4000, 'b')), std::string(4000, 'b'));
  std::string accents;
  for (int i = 0; i < 4001; ++i) accents += "é";
  EXPECT_EQ(call::sanitize_chat_text(accents)->size(), 8000u);  // 4000 characters of 2 bytes
}

TEST(ConversationTest, LogKeepsTheNewest2000AndCountsPeerLines) {
  call::ConversationLog log;
  for (int i = 0; i < 2000; ++i) call::chat_history_push(log, call::kSenderOwn, std::to_string(i), 1);
  EXPECT_EQ(log.revision, 2000u);
  call::chat_history_push(log, call::kSenderPeer, "new", 2);
  EXPECT_EQ(log.entries.size(), 2000u);
  EXPECT_EQ(log.entries.front().text, "1");
  EXPECT_EQ(log.entries.back().text, "new");
  EXPECT_EQ(log.revision, 2001u);
  EXPECT_EQ(log.unread, 1u);
  call::chat_history_push(log, call::kSenderNote, "note", 3);
  EXPECT_EQ(log.unread, 1u);
}

// ---- Call state, features, sending ---------------------------------------------------------

TEST(CallStateTest, FeatureChecksFollowTheSessionAndTheProbe) {
  auto state = call::new_call_state_without_devices(false);
  EXPECT_EQ(call::check_peer_feature(*state, wire::FEATURE_CALL), "sem sessão ativa");
  call::AttachedQueues queues = call::attach_session(*state);
  EXPECT_EQ(call::check_peer_feature(*state, wire::FEATURE_CALL),
            "aguardando o outro lado responder; tente de novo em instantes");
  call::set_peer_features(*state, 7);
  for (uint64_t bit : {1, 2, 4}) EXPECT_EQ(call::check_peer_feature(*state, bit), std::nullopt);
  call::set_peer_features(*state, 1);
  EXPECT_EQ(call::check_peer_feature(*state, wire::FEATURE_RECORDING),
            "o cliente usa uma versão antiga do Kelvano, sem este recurso");
  EXPECT_TRUE(notes_of(*state).empty());
}

TEST(CallStateTest, OlderPeerGetsTheNoteWithItsLabel) {
  struct Case {
    bool is_client;
    uint64_t features;
    bool note;
  };
  for (const Case& c : {Case{false, 0, true}, Case{true, 0, true}, Case{false, 6, true}, Case{true, 1, false}}) {
    AttachedCall attached(std::make_shared<media::NoMediaDevices>(), c.is_client, c.features);
    const std::string label = c.is_client ? "o suporte" : "o cliente";
    std::vector<std::string> expected;
    if (c.note) expected.push_back(label + " usa uma versão antiga do Kelvano: sem conversa, chamada nem gravação nesta sessão");
    EXPECT_EQ(notes_of(*attached.state), expected) << c.features;
  }
}

TEST(CallStateTest, ChatIsQueuedLoggedAndRefusedAsTheUserExpects) {
  AttachedCall attached(std::make_shared<media::NoMediaDevices>(), false);
  EXPECT_EQ(call::submit_chat(*attached.state, " \r\n "), "mensagem vazia");
  EXPECT_EQ(call::submit_chat(*attached.state, "  olá\r\n"), std::nullopt);
  std::vector<Message> sent = drain(attached.queues.messages);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<wire::Chat>(sent[0]).text, "olá");
  EXPECT_EQ(texts_of(*attached.state, call::kSenderOwn), std::vector<std::string>{"olá"});

  // 64 waiting messages fill the queue: the next line is refused and not logged.
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(call::send_to_peer(*attached.state, Message{wire::RequestFull{}}));
  EXPECT_EQ(call::submit_chat(*attached.state, "cheio"), "sem sessão ativa");
  EXPECT_EQ(texts_of(*attached.state, call::kSenderOwn).size(), 1u);

  call::media_off_on_session_end(*attached.state);
  EXPECT_FALSE(call::send_to_peer(*attached.state, Message{wire::RequestFull{}}));
  EXPECT_EQ(call::submit_chat(*attached.state, "depois"), "sem sessão ativa");
  // The conversation stays readable after the end; the next session empties it.
  EXPECT_EQ(texts_of(*attached.state, call::kSenderOwn).size(), 1u);
  const uint64_t revision = call::lock_call_state(*attached.state)->conversation.revision;
  call::AttachedQueues next = call::attach_session(*attached.state);
  EXPECT_TRUE(texts_of(*attached.state, call::kSenderOwn).empty());
  EXPECT_EQ(call::lock_call_state(*attached.state)->conversation.revision, revision + 1);
}

TEST(CallStateTest, SecondAttachClosesTheFirstQueues) {
  AttachedCall attached(std::make_shared<media::NoMediaDevices>(), true);
  call::AttachedQueues second = call::attach_session(*attached.state);
  auto first = attached.queues.messages.try_recv();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), vantoria_core::sync::TryRecvError::Closed);
  EXPECT_TRUE(call::send_to_peer(*attached.state, Message{wire::RequestFull{}}));
  EXPECT_EQ(drain(second.messages).size(), 1u);
}

TEST(CallStateTest, RepaintRunsOutsideTheLocks) {
  AttachedCall attached(std::make_shared<media::NoMediaDevices>(), false);
  int repaints = 0;
  auto state = attached.state;
  call::set_repaint_callback(*state, std::make_shared<call::RepaintCallback>([&] {
    ++repaints;
    call::call_snapshot(*state);  // takes the state lock: would deadlock under it
  }));
  call::handle_call_message(*state, Message{wire::Chat{"oi", 1}});
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(call::call_snapshot(*state).unread, 1u);
}

// ---- Received call messages ----------------------------------------------------------------

TEST(CallMessagesTest, PeerMediaStateWritesOneNotePerChange) {
  AttachedCall attached(std::make_shared<CountingDevices>(), false);
  call::CallState& state = *attached.state;
  call::handle_call_message(state, Message{wire::MediaState{true, true}});
  call::handle_call_message(state, Message{wire::MediaState{true, true}});
  call::handle_call_message(state, Message{wire::MediaState{false, true}});
  EXPECT_EQ(notes_of(state), (std::vector<std::string>{"o cliente ligou o microfone", "o cliente ligou a câmera",
                                                       "o cliente desligou o microfone"}));
  EXPECT_EQ(call::call_snapshot(state).peer_media, (call::PeerMedia{false, true}));
}

TEST(CallMessagesTest, InvitationsAndRecordingNoticesReachOnlyTheClient) {
  AttachedCall support(std::make_shared<media::NoMediaDevices>(), false);
  call::handle_call_message(*support.state, Message{wire::CallInvite{true, true}});
  call::handle_call_message(*support.state, Message{wire::Recording{true, wire::RecordingMode::Full}});
  EXPECT_TRUE(notes_of(*support.state).empty());
  EXPECT_EQ(call::call_snapshot(*support.state).pending_invite, std::nullopt);

  AttachedCall client(std::make_shared<media::NoMediaDevices>(), true);
  call::CallState& state = *client.state;
  call::handle_call_message(state, Message{wire::CallInvite{false, false}});
  EXPECT_TRUE(notes_of(state).empty());
  call::handle_call_message(state, Message{wire::CallInvite{true, false}});
  call::handle_call_message(state, Message{wire::CallInvite{false, true}});
  call::handle_call_message(state, Message{wire::CallInvite{true, true}});
  EXPECT_EQ(call::call_snapshot(state).pending_invite, (call::CallInviteFlags{true, true}));
  call::handle_call_message(state, Message{wire::Recording{true, wire::RecordingMode::CallOnly}});
  EXPECT_EQ(call::call_snapshot(state).peer_recording, wire::RecordingMode::CallOnly);
  call::handle_call_message(state, Message{wire::Recording{false, wire::RecordingMode::CallOnly}});
  EXPECT_EQ(call::call_snapshot(state).peer_recording, std::nullopt);
  EXPECT_EQ(notes_of(state), (std::vector<std::string>{
                                 "o suporte convidou para ligar o microfone",
                                 "o suporte convidou para ligar a câmera",
                                 "o suporte convidou para ligar o microfone e a câmera",
                                 "o suporte começou a gravar (áudio e vídeo da chamada)",
                                 "o suporte parou de gravar",
                             }));
}

TEST(CallMessagesTest, ChatFromThePeerIsCleanedAndCounted) {
  AttachedCall attached(std::make_shared<media::NoMediaDevices>(), true);
  call::handle_call_message(*attached.state, Message{wire::Chat{"\u202E \x01", 5}});
  call::handle_call_message(*attached.state, Message{wire::Chat{" bom dia ", 5}});
  EXPECT_EQ(texts_of(*attached.state, call::kSenderPeer), std::vector<std::string>{"bom dia"});
  EXPECT_EQ(call::call_snapshot(*attached.state).unread, 1u);
}

// ---- Switching the own devices -------------------------------------------------------------

TEST(CallDevicesTest, SwitchingOnNarrowsTheInvitationAndTellsThePeer) {
  auto devices = std::make_shared<CountingDevices>();
  AttachedCall attached(devices, true);
  call::CallState& state = *attached.state;
  call::handle_call_message(state, Message{wire::CallInvite{true, true}});
  EXPECT_EQ(call::set_microphone(state, true), std::nullopt);
  EXPECT_EQ(call::call_snapshot(state).pending_invite, (call::CallInviteFlags{false, true}));
  EXPECT_EQ(call::set_camera(state, true), std::nullopt);
  EXPECT_EQ(call::call_snapshot(state).pending_invite, std::nullopt);
  EXPECT_EQ(call::set_camera(state, true), std::nullopt);  // already on: nothing changes
  EXPECT_EQ(devices->counters->opened.load(), 2);

  EXPECT_EQ(call::set_microphone(state, false), std::nullopt);
  std::vector<wire::MediaState> states;
  for (const Message& m : drain(attached.queues.messages)) states.push_back(std::get<wire::MediaState>(m));
  EXPECT_EQ(states, (std::vector<wire::MediaState>{{true, false}, {true, true}, {false, true}}));
  EXPECT_EQ(devices->counters->closed.load(), 1);

  call::media_off_on_session_end(state);
  EXPECT_EQ(devices->counters->closed.load(), 2);
  const call::CallSnapshot after = call::call_snapshot(state);
  EXPECT_FALSE(after.camera_on);
  EXPECT_FALSE(after.session_attached);
  EXPECT_EQ(call::set_camera(state, true), "sem sessão ativa");
  EXPECT_EQ(devices->counters->opened.load(), 2);
}

TEST(CallDevicesTest, DevicesAreRefusedBeforeTheProbeAndWithoutDevices) {
  auto state = call::new_call_state(std::make_shared<CountingDevices>(), false);
  call::AttachedQueues queues = call::attach_session(*state);
  EXPECT_EQ(call::set_camera(*state, true), "aguardando o outro lado responder; tente de novo em instantes");

  AttachedCall without(std::make_shared<media::NoMediaDevices>(), false);
  EXPECT_EQ(call::set_microphone(*without.state, true), "não foi possível ligar o microfone: sem microfone neste modo");
  EXPECT_EQ(call::call_snapshot(*without.state).device_error,
            "não foi possível ligar o microfone: sem microfone neste modo");
}

// A device whose open straddles the end of the session is closed, not kept for the next one.
TEST(CallDevicesTest, DeviceOpenedAcrossTheSessionEndIsClosed) {
  auto devices = std::make_shared<CountingDevices>();
  AttachedCall attached(devices, false);
  call::CallState& state = *attached.state;
  devices->hold_opens();
  auto switching = std::async(std::launch::async, [&] { return call::set_microphone(state, true); });
  ASSERT_TRUE(devices->wait_for_waiting_open());
  call::media_off_on_session_end(state);
  call::AttachedQueues next = call::attach_session(state);  // the next session begins meanwhile
  devices->release_opens();
  ASSERT_EQ(switching.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(switching.get(), "sem sessão ativa");
  EXPECT_EQ(devices->counters->closed.load(), 1);
  EXPECT_FALSE(call::call_snapshot(state).mic_on);
  EXPECT_TRUE(drain(next.messages).empty());  // the new peer is told nothing
}

}  // namespace
