#pragma once
// The conversation of a session: chat lines of both sides and this side's system notes.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace vantoria_app::call {

inline constexpr size_t kConversationLimit = 2000;
inline constexpr size_t kChatTextLimit = 4000;  // characters kept of one line

// Who wrote a line. In a recording the byte keeps its value (0 technician, 1 client).
enum : uint8_t { kSenderOwn = 0, kSenderPeer = 1, kSenderNote = 2 };

struct ConversationEntry {
  std::string text;
  uint64_t time_ms = 0;  // when this side added it, ms since 1970
  uint8_t sender = kSenderOwn;
};

struct ConversationLog {
  std::deque<ConversationEntry> entries;  // oldest first, at most kConversationLimit
  uint64_t unread = 0;    // peer lines since the panel last showed the log
  uint64_t revision = 0;  // grows with every line and every session start
};

// Adds one line (the caller holds the call state's lock); the oldest go past the limit.
void chat_history_push(ConversationLog& log, uint8_t sender, std::string text, uint64_t time_ms);

// The text without control, bidirectional-override and isolate characters, cut after 4000 kept
// characters and trimmed; none when nothing is left. Invalid UTF-8 is read as U+FFFD.
std::optional<std::string> sanitize_chat_text(std::string_view text);

}  // namespace vantoria_app::call
