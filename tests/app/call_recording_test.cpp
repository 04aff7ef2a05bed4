#include <gtest/gtest.h>


#include "app/call/call_messages.h"
#include "app/call/chat.h"
#include "app/call/recording_control.h"
#include "app/call_testing_session.h"
#include "core/media/fake_devices.h"
#include "core/recording/format.h"
#include "core/recording/reader.h"
#include "support/temp_dir.h"

namespace {

using namespace call_test;
using wire::Message;
namespace rec = vantoria_core::recording;

// Every record of a recording, as the recording reader opens it; fails the test when it cannot.
std::vector<rec::RecEvent> read_records(const rec::RecordingFile& file) {
  std::vector<rec::RecEvent> events;
  for (size_t i = 0; i < file.index.size(); ++i) {
    auto event = rec::read_record(file, i);
    EXPECT_TRUE(event.ok()) << i;
    if (!event.ok()) break;
    events.push_back(std::move(event).value());
  }
  return events;
}

template <typename T>
size_t count_of(const std::vector<rec::RecEvent>& events) {
  return std::count_if(events.begin(), events.end(), [](const rec::RecEvent& e) { return std::holds_alternative<T>(e); });
}

TEST(RecordingControlTest, FileNamesAreCleaned) {
  EXPECT_EQ(call::recording_file_name("123 456 789", "14/12/2026 21:53"), "Kelvano 123-456-789 14-12-2026-21-53.tzrec");
  EXPECT_EQ(call::recording_file_name("", "14/12/2026 21:53"), "Kelvano  14-12-2026-21-53.tzrec");
  EXPECT_EQ(call::sanitize_file_name_part("ção 1_a"), "--o-1-a");
  EXPECT_EQ(call::recordings_dir().filename(), "Gravações");
}

TEST(RecordingControlTest, StartsAreRefusedWithTheUsersText) {
  vantoria_test::TempDir dir("rec-refused");
  auto idle = call::new_call_state_without_devices(false);
  EXPECT_EQ(call::start_recording(*idle, dir.path(), wire::RecordingMode::Full, "").error(), "sem sessão ativa");
  AttachedCall client(std::make_shared<media::NoMediaDevices>(), true);
  EXPECT_EQ(call::start_recording(*client.state, dir.path(), wire::RecordingMode::Full, "").error(), "só o suporte grava");
  AttachedCall older(std::make_shared<media::NoMediaDevices>(), false, 3);
  EXPECT_EQ(call::start_recording(*older.state, dir.path(), wire::RecordingMode::Full, "").error(),
            "o cliente usa uma versão antiga do Kelvano, sem este recurso; o cliente precisa ver o aviso de gravação");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  AttachedCall support(std::make_shared<media::NoMediaDevices>(), false);
  auto first = call::start_recording(*support.state, dir.path(), wire::RecordingMode::CallOnly, "123 456 789");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(call::start_recording(*support.state, dir.path(), wire::RecordingMode::Full, "").error(), "já está gravando");
  EXPECT_FALSE(call::recording_wants_full_frame(*support.state));  // never for a call-only recording
  EXPECT_FALSE(call::recording_takes_screen(*support.state));
  ASSERT_TRUE(call::stop_recording_from_ui(*support.state).has_value());
  // The same minute and peer: the next file takes a free name.
  auto second = call::start_recording(*support.state, dir.path(), wire::RecordingMode::Full, "123 456 789");
  ASSERT_TRUE(second.ok());
  EXPECT_NE(*second, *first);
  EXPECT_FALSE(call::recording_wants_full_frame(*support.state));  // the start asked already
  {
    // The writer lost a screen event.
    std::lock_guard<std::mutex> lock(support.state->recorder->lock);
    support.state->recorder->writer->key_frame_wanted->store(true);
  }
  EXPECT_TRUE(call::recording_wants_full_frame(*support.state));
  EXPECT_FALSE(call::recording_wants_full_frame(*support.state));

  // The session ends during the recording: the file is finished and nothing is sent.
  drain(support.queues.messages);
  call::media_off_on_session_end(*support.state);
  EXPECT_TRUE(drain(support.queues.messages).empty());
  call::CallLock fields(*support.state);
  ASSERT_TRUE(fields->recording_outcome.has_value());
  EXPECT_TRUE(std::holds_alternative<rec::RecordingSummary>(*fields->recording_outcome));
}

// A full recording during a real session: the client is told, and the file holds the screen,
// the conversation and the client's audio, closed in order.
TEST(RecordingControlTest, FullRecordingOfASession) {
  vantoria_test::TempDir dir("rec-session");
  CallSession session(call::new_call_state(std::make_shared<media::FakeMediaDevices>(), true),
                      call::new_call_state(std::make_shared<media::NoMediaDevices>(), false));
  call::CallState& client = *session.client;
  call::CallState& support = *session.support;
  std::optional<call::RecordingOutcome> outcome;
  const bool ran = session.run([&] {
    ASSERT_TRUE(eventually([&] { return session.features_known(); }));
    ASSERT_TRUE(eventually([&] { return call::lock_call_state(support)->screen_info.has_value(); }));
    EXPECT_EQ(call::submit_chat(support, "antes"), std::nullopt);
    auto started = call::start_recording(support, dir.path(), wire::RecordingMode::Full, "123 456 789");
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_TRUE(eventually([&] { return call::call_snapshot(client).peer_recording.has_value(); }));
    EXPECT_EQ(call::submit_chat(client, "durante"), std::nullopt);
    // A size no screen has, as a peer may claim: neither kept nor recorded.
    call::note_screen_info(support, wire::ScreenInfo{1, 4294967295u, 64});
    EXPECT_NE(call::lock_call_state(support)->screen_info->height, 4294967295u);
    EXPECT_EQ(call::set_microphone(client, true), std::nullopt);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    outcome = call::stop_recording_from_ui(support);
    EXPECT_TRUE(eventually([&] { return !call::call_snapshot(client).peer_recording.has_value(); }));
  });
  EXPECT_TRUE(ran);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(std::holds_alternative<rec::RecordingSummary>(*outcome));
  const rec::RecordingSummary& saved = std::get<rec::RecordingSummary>(*outcome);
  EXPECT_EQ(call::recording_outcome_text(*outcome).rfind("gravação salva: " + saved.path.string() + " · ", 0), 0u);

  auto opened = rec::open_recording_file(saved.path);
  ASSERT_TRUE(opened.ok());
  EXPECT_FALSE(opened->interrupted);
  EXPECT_EQ(opened->header.peer, "123 456 789");
  std::vector<std::string> conversation;
  for (const rec::RecordedChat& line : opened->conversation) conversation.push_back(line.text);
  EXPECT_EQ(conversation, (std::vector<std::string>{"antes", "durante"}));
  const std::vector<rec::RecEvent> events = read_records(*opened);
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(std::get<rec::RecHeader>(events.front()).peer, "123 456 789");
  EXPECT_TRUE(std::holds_alternative<rec::RecScreen>(events[1]));
  EXPECT_EQ(std::get<rec::RecChat>(events[2]).text, "antes");
  EXPECT_TRUE(std::holds_alternative<rec::RecEnd>(events.back()));  // not interrupted
  EXPECT_GT(count_of<rec::RecTiles>(events), 0u);
  for (const rec::RecEvent& event : events) {
    if (const auto* screen = std::get_if<rec::RecScreen>(&event)) {
      EXPECT_LE(screen->info.height, 16384u);
    }
  }
  EXPECT_GT(count_of<rec::RecFrameEnd>(events), 0u);
  size_t client_audio = 0;
  std::vector<std::string> chats;
  std::vector<std::string> notices;
  for (const rec::RecEvent& event : events) {
    if (const auto* audio = std::get_if<rec::RecAudio>(&event)) client_audio += audio->side == rec::RecSide::Client;
    if (const auto* chat = std::get_if<rec::RecChat>(&event)) chats.push_back(chat->text);
    if (const auto* notice = std::get_if<rec::RecNotice>(&event)) notices.push_back(notice->text);
  }
  EXPECT_GT(client_audio, 3u);
  EXPECT_EQ(chats, (std::vector<std::string>{"antes", "durante"}));
  EXPECT_EQ(notices.front(), "gravação iniciada (sessão completa)");
  EXPECT_EQ(notices.back(), "gravação encerrada");
  const std::vector<std::string> told = notes_of(client);
  EXPECT_NE(std::find(told.begin(), told.end(), "o suporte começou a gravar (sessão completa)"), told.end());
  EXPECT_NE(std::find(told.begin(), told.end(), "o suporte parou de gravar"), told.end());
}

}  // namespace
