#include "app/call/conversation.h"

#include <vector>

#include "core/wire/utf8.h"

namespace vantoria_app::call {

namespace {

bool dropped_from_chat(char32_t c) {
  if (c == U'\t' || c == U'\n') return false;
  if (c < 0x20) return true;
  if (c >= 0x7F && c <= 0x9F) return true;
  if (c >= 0x202A && c <= 0x202E) return true;  // embeddings and overrides
  if (c >= 0x2066 && c <= 0x2069) return true;  // isolates
  return false;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

void chat_history_push(ConversationLog& log, uint8_t sender, std::string text, uint64_t time_ms) {
  if (sender == kSenderPeer) ++log.unread;
  log.entries.push_back(ConversationEntry{std::move(text), time_ms, sender});
  while (log.entries.size() > kConversationLimit) log.entries.pop_front();
  ++log.revision;
}

std::optional<std::string> sanitize_chat_text(std::string_view text) {
  const vantoria_core::ByteView bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::vector<char32_t> kept;
  size_t at = 0;
  while (at < bytes.size() && kept.size() < kChatTextLimit) {
    char32_t c = 0;
    size_t len = vantoria_core::wire::decode_utf8_char(bytes.subspan(at), c);
    if (len == 0) {
      c = 0xFFFD;
      len = 1;
    }
    at += len;
    if (!dropped_from_chat(c)) kept.push_back(c);
  }
  size_t first = 0;
  size_t last = kept.size();
  while (first < last && is_unicode_space(kept[first])) ++first;
  while (last > first && is_unicode_space(kept[last - 1])) --last;
  if (first == last) return std::nullopt;
  std::string out;
  for (size_t i = first; i < last; ++i) vantoria_core::wire::append_utf8(out, kept[i]);
  return out;
}

}  // namespace vantoria_app::call
