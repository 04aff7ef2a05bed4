#include "app/call/chat.h"
#include "app/call/recorder.h"

namespace vantoria_app::call {

namespace wire = vantoria_core::wire;

namespace {

Message chat_message(std::string text) { return Message{wire::Chat{std::move(text), now_millis()}}; }

}  // namespace

std::optional<std::string> submit_chat(CallState& call, std::string_view typed) {
  std::optional<std::string> text = sanitize_chat_text(typed);
  if (!text) return std::string("mensagem vazia");
  if (auto refused = check_peer_feature(call, wire::FEATURE_CONVERSATION)) return refused;
  if (!send_to_peer(call, chat_message(*text))) return std::string(kNoSessionText);
  record_chat(call, kSenderOwn, *text);
  {
    CallLock state(call);
    chat_history_push(state->conversation, kSenderOwn, std::move(*text), now_millis());
  }
  request_repaint(call);
  return std::nullopt;
}

void add_system_note(CallState& call, std::string text) {
  record_notice(call, text);
  {
    CallLock state(call);
    chat_history_push(state->conversation, kSenderNote, std::move(text), now_millis());
  }
  request_repaint(call);
}

}  // namespace vantoria_app::call
