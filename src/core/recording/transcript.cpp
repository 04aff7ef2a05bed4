#include "core/recording/transcript.h"

namespace vantoria_core::recording {

void append_transcript_line(std::string& out, std::string_view time_text, std::string_view speaker,
                            std::string_view text) {
  out += '[';
  out += time_text;
  out += "] ";
  out += speaker;
  out += ": ";
  for (const char c : text) {
    if (c == '\n') {
      out += "\r\n    ";
    } else {
      out += c;
    }
  }
  out += "\r\n";
}

std::string transcript_lines(const std::vector<RecordedChat>& conversation,
                             const LocalTimeText& local_time) {
  return format_transcript(conversation, "Técnico", "Cliente", local_time);
}

}  // namespace vantoria_core::recording
