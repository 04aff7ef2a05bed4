#include "core/recording/transcript.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/console/local_time.h"

namespace vantoria_core::recording {
namespace {

std::string fixed_time(uint64_t ms) { return ms == 0 ? "" : "17/12/2026 " + std::to_string(ms); }

struct Entry {
  std::string text;
  uint64_t time_ms;
  uint8_t sender;
};

TEST(Transcript, LabelsSpeakersAndIndentsContinuationLines) {
  struct Case {
    const char* name;
    Entry entry;
    std::string line;
  };
  const Case cases[] = {
      {"own", {"bom dia", 5, 0}, "[17/12/2026 5] Eu: bom dia\r\n"},
      {"peer", {"olá", 6, 1}, "[17/12/2026 6] Ele: olá\r\n"},
      {"note", {"chamada encerrada", 7, 2}, "[17/12/2026 7] *: chamada encerrada\r\n"},
      {"another sender", {"x", 7, 9}, "[17/12/2026 7] *: x\r\n"},
      {"line feed", {"a\nb", 8, 0}, "[17/12/2026 8] Eu: a\r\n    b\r\n"},
      {"CR LF", {"a\r\nb", 8, 0}, "[17/12/2026 8] Eu: a\r\r\n    b\r\n"},
      {"ending in a line feed", {"a\n", 8, 0}, "[17/12/2026 8] Eu: a\r\n    \r\n"},
      {"no time", {"sem hora", 0, 1}, "[] Ele: sem hora\r\n"},
  };
  std::string all;
  for (const Case& c : cases) {
    EXPECT_EQ(format_transcript(std::vector<Entry>{c.entry}, "Eu", "Ele", fixed_time), c.line) << c.name;
    all += c.line;
  }
  std::vector<Entry> entries;
  for (const Case& c : cases) entries.push_back(c.entry);
  EXPECT_EQ(format_transcript(entries, "Eu", "Ele", fixed_time), all);
  EXPECT_EQ(format_transcript(std::vector<Entry>{}, "Eu", "Ele", fixed_time), "");
}

TEST(Transcript, ARecordedConversationNamesTechnicianAndClientInLocalTime) {
  setenv("TZ", "UTC", 1);
  setenv("LC_ALL", "C", 1);
  const std::vector<RecordedChat> conversation = {
      {65'000, "bom dia", 1'700'000'065'000, kSenderTechnician},
      {70'000, "oi\ntudo bem?", 1'700'000'070'000, kSenderClient},
      {71'000, "gravação encerrada", 1'700'000'071'000, kSenderSystem},
  };
  EXPECT_EQ(transcript_lines(conversation, vantoria_platform::console::format_local_time),
            "[11/14/23 22:14] Técnico: bom dia\r\n"
            "[11/14/23 22:14] Cliente: oi\r\n    tudo bem?\r\n"
            "[11/14/23 22:14] *: gravação encerrada\r\n");
}

}  // namespace
}  // namespace vantoria_core::recording
