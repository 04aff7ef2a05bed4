#pragma once
// The client window's conversation window: when it opens by itself, when it may be shown (only
// once the program's windows are kept out of the captured screen, or after a bounded wait), and
// where it goes. Pure steps over one record, so each frame's decisions are tested from tables.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantoria_app::host_ui {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kConversationTitle = "Kelvano — conversa com o suporte";
inline constexpr std::array<int, 2> kConversationSize{380, 600};
inline constexpr std::array<int, 2> kConversationMinSize{300, 360};
inline constexpr std::array<int, 2> kUnknownMonitor{1280, 800};
// How long an opened window waits, hidden, for the confirmation; how often it looks again.
inline constexpr std::chrono::milliseconds kHideConfirmWait{1500};
inline constexpr std::chrono::milliseconds kHideRetry{50};
// Outside the confirmation wait the windows are kept out of the capture at most this often.
inline constexpr std::chrono::seconds kRehideInterval{1};

struct ConversationWindow {
  bool open = false;
  bool hidden = false;  // confirmed out of the capture, or the wait was given up
  std::optional<Clock::time_point> opened_at;
  std::optional<std::array<float, 2>> pos;  // computed once per opening
  std::optional<Clock::time_point> last_capture_hide;
  uint64_t last_unread = 0;
  bool was_in_session = false;
};

// Opened now, not yet confirmed hidden, placed anew.
void open_conversation(ConversationWindow& w, Clock::time_point now);

// The session edge and the call's news: a session that starts opens the window, one that ends
// closes it; new unread lines or a pending invitation open it during a session. Returns whether
// the unread count grew since the previous frame.
bool follow_session(ConversationWindow& w, bool in_session, uint64_t unread, bool invite_pending,
                    Clock::time_point now);

enum class HideCall : uint8_t {
  None,      // nothing to do this frame
  First,     // the first frame: hide, and log the titles
  Pending,   // an opened window awaits its confirmation
  Periodic,  // the once-a-second refresh, silent
};
// Whether this frame keeps the windows out of the capture; remembers the time when it does.
HideCall plan_capture_hide(ConversationWindow& w, Clock::time_point now);

enum class HideVerdict : uint8_t {
  Confirmed,  // the window is among the handled ones: show it at once
  Retry,      // look again in 50 ms
  GaveUp,     // 1.5 s passed: shown anyway, with the warning
};
// After a Pending call: whether the conversation window's title was among the handled windows.
HideVerdict confirm_hidden(ConversationWindow& w, bool title_found, Clock::time_point now);

// The window exists from its opening on but is shown only once confirmed or after the wait.
bool conversation_visible(const ConversationWindow& w, Clock::time_point now);

// 24 points from the monitor's right edge, centred vertically, never above 24 points.
std::array<float, 2> conversation_position(std::optional<std::array<int, 2>> monitor);

// The handled windows' titles as the log shows them: ["a", "b"].
std::string titles_field(const std::vector<std::string>& titles);

}  // namespace vantoria_app::host_ui
