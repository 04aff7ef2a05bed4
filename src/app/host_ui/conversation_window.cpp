#include "app/host_ui/conversation_window.h"

#include <algorithm>

namespace vantoria_app::host_ui {

void open_conversation(ConversationWindow& w, Clock::time_point now) {
  w.opened_at = now;
  w.pos.reset();
  w.open = true;
  w.hidden = false;
}

bool follow_session(ConversationWindow& w, bool in_session, uint64_t unread, bool invite_pending,
                    Clock::time_point now) {
  if (in_session != w.was_in_session) {
    w.was_in_session = in_session;
    if (!in_session) {
      w.open = false;
    } else if (!w.open) {
      open_conversation(w, now);
    }
  }
  const bool unread_grew = w.last_unread < unread;
  w.last_unread = unread;
  if (in_session && (unread_grew || invite_pending) && !w.open) open_conversation(w, now);
  return unread_grew;
}

HideCall plan_capture_hide(ConversationWindow& w, Clock::time_point now) {
  const bool pending = w.open && !w.hidden;
  const bool first = !w.last_capture_hide;
  if (pending || first) {
    w.last_capture_hide = now;
    return pending ? HideCall::Pending : HideCall::First;
  }
  if (now - *w.last_capture_hide >= kRehideInterval) {
    w.last_capture_hide = now;
    return HideCall::Periodic;
  }
  return HideCall::None;
}

HideVerdict confirm_hidden(ConversationWindow& w, bool title_found, Clock::time_point now) {
  if (title_found) {
    w.hidden = true;
    return HideVerdict::Confirmed;
  }
  if (!w.opened_at || now - *w.opened_at < kHideConfirmWait) return HideVerdict::Retry;
  w.hidden = true;
  return HideVerdict::GaveUp;
}

bool conversation_visible(const ConversationWindow& w, Clock::time_point now) {
  if (w.hidden) return true;
  return w.opened_at && now - *w.opened_at >= kHideConfirmWait;
}

std::array<float, 2> conversation_position(std::optional<std::array<int, 2>> monitor) {
  const auto size = monitor.value_or(kUnknownMonitor);
  const float x = float(size[0]) - float(kConversationSize[0]) - 24.0f;
  const float y = (float(size[1]) - float(kConversationSize[1])) / 2.0f;
  return {std::max(x, 0.0f), std::max(y, 24.0f)};
}

std::string titles_field(const std::vector<std::string>& titles) {
  std::string out = "[";
  for (size_t i = 0; i < titles.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + titles[i] + "\"";
  }
  return out + "]";
}

}  // namespace vantoria_app::host_ui
