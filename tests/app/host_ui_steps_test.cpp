// The client window's decisions, step by step: when the conversation window opens and may be
// shown, where it goes, and what the main panel says.

#include <gtest/gtest.h>

#include "app/host_ui/call_prompt.h"
#include "app/host_ui/client_texts.h"
#include "app/host_ui/conversation_window.h"
#include "app/host_ui/status_follow.h"
#include "app/render/ui.h"

namespace {

using namespace vantoria_app::host_ui;
namespace ui = vantoria_app::render::ui;
namespace transfer = vantoria_core::transfer;
using std::chrono::milliseconds;
using std::chrono::seconds;

using call_flags = vantoria_app::call::CallInviteFlags;

const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);

// One frame of the window as draw_frame takes its steps: the session edge and the call's news,
// then the capture hiding with the confirmation when one is awaited.
struct FrameResult {
  bool unread_grew = false;
  HideCall call = HideCall::None;
  std::optional<HideVerdict> verdict;
  bool visible = false;
};

FrameResult frame(ConversationWindow& w, Clock::time_point now, bool in_session, uint64_t unread = 0,
                  bool invite = false, bool title_found = false) {
  FrameResult r;
  r.unread_grew = follow_session(w, in_session, unread, invite, now);
  r.call = plan_capture_hide(w, now);
  if (r.call == HideCall::Pending) r.verdict = confirm_hidden(w, title_found, now);
  r.visible = w.open && conversation_visible(w, now);
  return r;
}

TEST(ConversationWindow, TheFirstFrameHidesAndLogsOnceThenAtMostOncePerSecond) {
  ConversationWindow w;
  EXPECT_EQ(frame(w, t0, false).call, HideCall::First);
  EXPECT_EQ(frame(w, t0 + milliseconds(500), false).call, HideCall::None);
  EXPECT_EQ(frame(w, t0 + milliseconds(999), false).call, HideCall::None);
  EXPECT_EQ(frame(w, t0 + seconds(1), false).call, HideCall::Periodic);
  EXPECT_EQ(frame(w, t0 + milliseconds(1500), false).call, HideCall::None);
  EXPECT_EQ(frame(w, t0 + milliseconds(2100), false).call, HideCall::Periodic);
}

TEST(ConversationWindow, ASessionOpensItHiddenUntilConfirmedThenShownAtOnce) {
  ConversationWindow w;
  frame(w, t0, false);
  // The opening frame: the window does not exist yet, so its title is not among the handled.
  auto r = frame(w, t0 + seconds(5), true);
  EXPECT_TRUE(w.open);
  EXPECT_EQ(r.call, HideCall::Pending);
  EXPECT_EQ(r.verdict, HideVerdict::Retry);
  EXPECT_FALSE(r.visible);
  EXPECT_FALSE(w.pos.has_value());
  // 50 ms later it is found: shown in this very frame.
  r = frame(w, t0 + seconds(5) + milliseconds(50), true, 0, false, true);
  EXPECT_EQ(r.verdict, HideVerdict::Confirmed);
  EXPECT_TRUE(r.visible);
  // Confirmed: back to the silent refresh.
  EXPECT_EQ(frame(w, t0 + seconds(5) + milliseconds(100), true).call, HideCall::None);
}

TEST(ConversationWindow, WithoutConfirmationItIsShownAfterOneAndAHalfSecondsOnly) {
  ConversationWindow w;
  frame(w, t0, false);
  const auto opened = t0 + seconds(2);
  const struct {
    milliseconds after;
    HideVerdict verdict;
    bool visible;
  } steps[] = {
      {milliseconds(0), HideVerdict::Retry, false},
      {milliseconds(50), HideVerdict::Retry, false},
      {milliseconds(1499), HideVerdict::Retry, false},
      {milliseconds(1500), HideVerdict::GaveUp, true},
  };
  for (const auto& step : steps) {
    const auto r = frame(w, opened + step.after, true);
    ASSERT_TRUE(r.verdict.has_value()) << step.after.count();
    EXPECT_EQ(*r.verdict, step.verdict) << step.after.count();
    EXPECT_EQ(r.visible, step.visible) << step.after.count();
  }
  EXPECT_EQ(frame(w, opened + milliseconds(1600), true).call, HideCall::None);
}

TEST(ConversationWindow, ClosedDuringASessionItStaysClosedUntilNewLinesOrAnInvitation) {
  ConversationWindow w;
  frame(w, t0, false);
  frame(w, t0 + seconds(1), true, 0, false, true);
  w.open = false;  // the user closed it
  EXPECT_FALSE((frame(w, t0 + seconds(2), true, 0), w.open));
  // New unread lines open it again, placed anew and unconfirmed.
  w.pos = std::array<float, 2>{1, 2};
  auto r = frame(w, t0 + seconds(3), true, 2);
  EXPECT_TRUE(r.unread_grew);
  EXPECT_TRUE(w.open);
  EXPECT_FALSE(w.hidden);
  EXPECT_FALSE(w.pos.has_value());
  EXPECT_EQ(w.opened_at, t0 + seconds(3));
  // The same count is not new.
  w.open = false;
  r = frame(w, t0 + seconds(4), true, 2);
  EXPECT_FALSE(r.unread_grew);
  EXPECT_FALSE(w.open);
  // A pending invitation reopens it every time it is closed.
  frame(w, t0 + seconds(5), true, 2, true);
  EXPECT_TRUE(w.open);
  w.open = false;
  frame(w, t0 + seconds(6), true, 2, true);
  EXPECT_TRUE(w.open);
  // The end of the session closes it.
  frame(w, t0 + seconds(7), false, 2, false);
  EXPECT_FALSE(w.open);
}

TEST(ConversationWindow, LinesOutsideASessionNeitherOpenItNorCountAsNewLater) {
  ConversationWindow w;
  auto r = frame(w, t0, false, 3);
  EXPECT_TRUE(r.unread_grew);
  EXPECT_FALSE(w.open);
  // The session's start opens it; the three old lines are not new.
  r = frame(w, t0 + seconds(1), true, 3);
  EXPECT_FALSE(r.unread_grew);
  EXPECT_TRUE(w.open);
}

TEST(ConversationWindow, PositionFromTheMonitor) {
  const struct {
    std::optional<std::array<int, 2>> monitor;
    std::array<float, 2> pos;
  } cases[] = {
      {std::nullopt, {876, 100}},
      {std::array<int, 2>{1920, 1080}, {1516, 240}},
      {std::array<int, 2>{300, 500}, {0, 24}},
      {std::array<int, 2>{404, 648}, {0, 24}},
  };
  for (const auto& c : cases) EXPECT_EQ(conversation_position(c.monitor), c.pos);
}

// The invitation's buttons stay as first shown while the call narrows its pending invitation;
// a later invitation may add to them; none pending, none shown.
TEST(CallPrompt, KeepsWhatWasAskedWhileShown) {
  using B = PromptButton;
  const call_flags both{true, true};
  CallPrompt prompt;
  EXPECT_EQ(prompt_view(prompt, both, false, false), (PromptView{both, B::Offer, B::Offer}));
  // The microphone came on; the call now waits for the camera only.
  EXPECT_EQ(prompt_view(prompt, call_flags{false, true}, true, false), (PromptView{both, B::On, B::Offer}));
  EXPECT_EQ(prompt_view(prompt, std::nullopt, true, true), std::nullopt);
  // A new invitation for the camera; then one for the microphone too.
  EXPECT_EQ(prompt_view(prompt, call_flags{false, true}, false, false),
            (PromptView{call_flags{false, true}, B::Absent, B::Offer}));
  EXPECT_EQ(prompt_view(prompt, call_flags{true, false}, false, false), (PromptView{both, B::Offer, B::Offer}));
}

TEST(ClickGuard, NoNewClickWithinTheDoubleClickTimeOfALayoutChange) {
  const milliseconds double_click(300);
  ClickGuard guard;
  const struct {
    milliseconds at;
    uint64_t key;
    bool taken;
  } frames[] = {
      {milliseconds(0), 1, true},     // the first layout is no change
      {milliseconds(500), 1, true},
      {milliseconds(600), 2, false},  // changed
      {milliseconds(899), 2, false},
      {milliseconds(900), 2, true},
      {milliseconds(950), 1, false},  // changed back
      {milliseconds(1100), 2, false},  // and again: the time starts anew
      {milliseconds(1399), 2, false},
      {milliseconds(1400), 2, true},
  };
  for (const auto& f : frames) EXPECT_EQ(clicks_taken(guard, f.key, t0 + f.at, double_click), f.taken) << f.at.count();
}

TEST(StatusFollow, EdgesOfTheHostsStatus) {
  using S = HostStatus;
  StatusMemory memory;
  const struct {
    HostStatus status;
    StatusEdges edges;
  } frames[] = {
      {S{S::Connecting{}}, {}},
      {S{S::Waiting{"aaa"}}, {true, false, false, false}},
      {S{S::Waiting{"aaa"}}, {}},
      {S{S::InSession{t0, false}}, {true, true, false, false}},
      {S{S::Waiting{"bbb"}}, {true, false, true, true}},  // the session's end brings a new password
      {S{S::Waiting{std::nullopt}}, {}},                   // a fixed password: nothing new to show
      {S{S::Waiting{"bbb"}}, {}},
      {S{S::Waiting{"ccc"}}, {false, false, false, true}},
      {S{S::Offline{"x", seconds(4)}}, {true, false, false, false}},
  };
  for (size_t i = 0; i < std::size(frames); ++i) {
    EXPECT_EQ(follow_status(memory, frames[i].status, t0 + seconds(i)), frames[i].edges) << i;
  }
}

// "nova tentativa em {}s" counts down from the moment the status was published, a frame at
// each whole second.
// The client is told when someone tried a wrong password, until the next attempt.
TEST(StatusFollow, AWrongPasswordIsToldUntilTheNextAttempt) {
  using S = HostStatus;
  struct Case {
    S status;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {S{S::Waiting{std::string("4821"), true}}, std::string("alguém tentou uma senha errada; a senha mudou")},
      {S{S::Waiting{std::nullopt, true}, true}, std::string("alguém tentou uma senha errada")},  // fixed: unchanged
      {S{S::Waiting{std::string("4821"), false}}, std::nullopt},
      {S{S::InSession{}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(wrong_password_line(c.status), c.line);
}

TEST(StatusFollow, TheWaitBeforeTheNextAttemptCountsDown) {
  using S = HostStatus;
  StatusMemory memory;
  const HostStatus offline{S::Offline{"sem rede", milliseconds(16000)}};
  follow_status(memory, offline, t0);
  follow_status(memory, offline, t0 + seconds(5));  // the same status: still counted from t0
  const struct {
    milliseconds elapsed;
    std::string shown;
    milliseconds next;
  } cases[] = {
      {milliseconds(0), "16s", milliseconds(1)},
      {milliseconds(1), "15s", milliseconds(1000)},
      {milliseconds(5500), "10s", milliseconds(501)},
      {milliseconds(15999), "0s", milliseconds(2)},
  };
  for (const auto& c : cases) {
    const auto left = retry_left(offline, t0 + c.elapsed - memory.since);
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(status_line(offline, left).text, "sem ligação com o servidor · nova tentativa em " + c.shown);
    EXPECT_EQ(until_next_second(*left), c.next) << c.elapsed.count();
  }
  EXPECT_EQ(retry_left(offline, seconds(20)), std::chrono::nanoseconds(0));
  EXPECT_EQ(retry_left(S{S::Offline{"parado", {}}}, seconds(1)), std::nullopt);
  EXPECT_EQ(retry_left(S{S::Connecting{}}, seconds(1)), std::nullopt);
}

TEST(ClientTexts, StatusLinePerHostStatus) {
  using S = HostStatus;
  const struct {
    HostStatus status;
    DotLine line;
  } cases[] = {
      {S{S::Connecting{}}, {"conectando ao servidor...", ui::kGrey}},
      {S{S::Waiting{"abc"}}, {"pronto — aguardando o suporte se conectar", ui::kGreen}},
      {S{S::InSession{t0, true}}, {"atendimento em andamento", ui::kBlue}},
      {S{S::Offline{"x", milliseconds(1900)}}, {"sem ligação com o servidor · nova tentativa em 1s", ui::kRed}},
      {S{S::Offline{"identidade recusada", seconds(0)}}, {"parado: identidade recusada", ui::kRed}},
  };
  for (const auto& c : cases) EXPECT_EQ(status_line(c.status), c.line);
}

TEST(ClientTexts, PasswordRowPerState) {
  using S = HostStatus;
  using K = PasswordRow::Kind;
  const struct {
    HostStatus status;
    bool unattended;
    PasswordRow row;
  } cases[] = {
      {S{S::Waiting{"k3j9x2m8qa"}}, false, {K::SessionPassword, "k3j9x2m8qa"}},
      {S{S::Waiting{"k3j9x2m8qa"}}, true, {K::SessionPassword, "k3j9x2m8qa"}},
      {S{S::Waiting{std::nullopt}}, true, {K::Fixed, ""}},
      {S{S::Waiting{std::nullopt}}, false, {K::None, ""}},
      {S{S::Connecting{}}, true, {K::Fixed, ""}},
      {S{S::InSession{t0, false}}, false, {K::None, ""}},
      {S{S::Offline{"x", seconds(3)}}, false, {K::None, ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(password_row(c.status, c.unattended), c.row);
}

TEST(ClientTexts, SessionLineCountsWholeMinutes) {
  EXPECT_EQ(session_line(true, t0, t0 + seconds(59)), "conexão direta · há 0 min");
  EXPECT_EQ(session_line(false, t0, t0 + seconds(60)), "via servidor · há 1 min");
  EXPECT_EQ(session_line(false, t0, t0 + seconds(185)), "via servidor · há 3 min");
  // A start later than now: 0.
  EXPECT_EQ(session_line(false, t0 + seconds(10), t0), "via servidor · há 0 min");
}

TEST(ClientTexts, FixedPasswordChecks) {
  const struct {
    std::string password;
    std::string confirm;
    std::optional<std::string> refusal;
  } cases[] = {
      {"áéíóúãõç", "áéíóúãõç", std::nullopt},  // 8 characters, 16 bytes
      {"áéíóúãõ", "áéíóúãõ", "use pelo menos 8 caracteres"},
      {"segredo1", "segredo2", "as senhas não conferem"},
      {"segredo12 ", "segredo12", "as senhas não conferem"},
      {"segredo12 ", "segredo12 ", std::nullopt},  // the store worker refuses it
      {"", "", "use pelo menos 8 caracteres"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_fixed_password(c.password, c.confirm), c.refusal) << c.password;
}

TEST(ClientTexts, TransferLinesAndTheLastSixNewestFirst) {
  transfer::TransferRows rows;
  for (uint32_t id = 1; id <= 8; ++id) {
    rows.rows.push_back(transfer::TransferRow{"f" + std::to_string(id) + ".txt", transfer::TransferStatus::done(), 10, 10, id, false});
  }
  rows.rows[7] = transfer::TransferRow{"f8.txt", transfer::TransferStatus::running(), 0, 0, 8, true};
  rows.rows[6].status = transfer::TransferStatus::failed("disco cheio");
  rows.rows[5].status = transfer::TransferStatus::cancelled();
  rows.rows[4] = transfer::TransferRow{"f5.txt", transfer::TransferStatus::running(), 100, 250, 5, false};
  const auto shown = latest_transfers(rows);
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown.front().id, 8u);
  EXPECT_EQ(shown.back().id, 3u);
  EXPECT_EQ(transfer_line(shown[0]), (DotLine{"enviando f8.txt", ui::kBlue}));
  EXPECT_EQ(transfer_line(shown[1]), (DotLine{"f7.txt — falhou: disco cheio", ui::kRed}));
  EXPECT_EQ(transfer_line(shown[2]), (DotLine{"f6.txt — cancelado", ui::kOrange}));
  EXPECT_EQ(transfer_line(shown[3]), (DotLine{"recebendo f5.txt", ui::kBlue}));
  EXPECT_EQ(transfer_line(shown[4]), (DotLine{"f4.txt — concluído", ui::kGreen}));
  // No bar without a total; a full bar when done passed the total.
  EXPECT_EQ(transfer_fraction(shown[0]), std::nullopt);
  EXPECT_EQ(transfer_fraction(shown[3]), 1.0f);
  EXPECT_EQ(transfer_fraction(shown[4]), std::nullopt);
}

TEST(ClientTexts, InvitationAndBannerTexts) {
  EXPECT_EQ(invitation_text({true, true}), "O suporte quer falar com você por áudio e vídeo.");
  EXPECT_EQ(invitation_text({true, false}), "O suporte quer falar com você por áudio.");
  EXPECT_EQ(invitation_text({false, true}), "O suporte quer ver você pela câmera.");
  EXPECT_EQ(recording_banner_text(vantoria_core::wire::RecordingMode::Full),
            "GRAVANDO — o suporte está gravando esta sessão (sessão completa)");
  EXPECT_EQ(recording_banner_text(vantoria_core::wire::RecordingMode::CallOnly),
            "GRAVANDO — o suporte está gravando esta sessão (áudio e vídeo da chamada)");
}

}  // namespace
