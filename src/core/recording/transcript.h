#pragma once
// A conversation as plain text, one line per entry:
//   "[{local date and time}] {speaker}: {text}\r\n"
// with continuation lines of a text indented by four blanks. The video export writes it beside
// the video ("Técnico" and "Cliente"); the live conversation panel saves it with its own labels.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/recording/reader.h"

namespace vantoria_core::recording {

// Wall-clock milliseconds since 1970 as the user's short local date and time; empty for 0 or an
// instant that cannot be shown. The program passes the platform's local-time formatter.
using LocalTimeText = std::function<std::string(uint64_t)>;

// One line: every line feed of `text` becomes CR LF and four blanks; carriage returns stay.
void append_transcript_line(std::string& out, std::string_view time_text, std::string_view speaker,
                            std::string_view text);

// Sender 0 is `own_label`, 1 is `peer_label`, anything else "*". `Entries` is any list of
// records with `text`, `time_ms` and `sender` (conversation entries, recorded lines). An empty
// list gives an empty text.
template <typename Entries>
std::string format_transcript(const Entries& entries, std::string_view own_label,
                              std::string_view peer_label, const LocalTimeText& local_time) {
  std::string out;
  for (const auto& entry : entries) {
    const std::string_view speaker =
        entry.sender == 0 ? own_label : entry.sender == 1 ? peer_label : std::string_view("*");
    append_transcript_line(out, local_time(entry.time_ms), speaker, entry.text);
  }
  return out;
}

// A recording's conversation with the speakers "Técnico" and "Cliente".
std::string transcript_lines(const std::vector<RecordedChat>& conversation,
                             const LocalTimeText& local_time);

}  // namespace vantoria_core::recording
