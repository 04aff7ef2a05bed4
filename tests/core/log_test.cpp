#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/log/log.h"

namespace vantoria_core::log {
namespace {

using namespace std::chrono;

const system_clock::time_point kWhen =
    sys_days{year{2026} / 3 / 1} + hours{14} + minutes{5} + seconds{9} + microseconds{123456};

TEST(LogFormat, LinesFollowTheFixedLayout) {
  struct Case {
    system_clock::time_point when;
    Level level;
    const char* expected;
  };
  const Case cases[] = {
      {kWhen, Level::Error, "2026-03-01T14:05:09.123456Z ERROR vantoria: m\n"},
      {kWhen, Level::Warn, "2026-03-01T14:05:09.123456Z  WARN vantoria: m\n"},
      {kWhen, Level::Info, "2026-03-01T14:05:09.123456Z  INFO vantoria: m\n"},
      {kWhen, Level::Debug, "2026-03-01T14:05:09.123456Z DEBUG vantoria: m\n"},
      {kWhen, Level::Trace, "2026-03-01T14:05:09.123456Z TRACE vantoria: m\n"},
      {sys_days{year{2031} / 12 / 31} + microseconds{7}, Level::Info,
       "2031-12-31T00:00:00.000007Z  INFO vantoria: m\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_line(c.when, c.level, "vantoria", "m", {}), c.expected);
  }
}

TEST(LogFormat, FieldsFollowTheMessageAsNameEqualsValue) {
  std::string id = "123 456 789";
  EXPECT_EQ(format_line(kWhen, Level::Info, "vantoria_app::host", "registrado no servidor",
                        {{"id", id}, {"tentativas", 3}, {"p2p", false}, {"atraso", -1.5},
                         {"desktop", "winsta0\\default"}}),
            "2026-03-01T14:05:09.123456Z  INFO vantoria_app::host: registrado no servidor "
            "id=123 456 789 tentativas=3 p2p=false atraso=-1.5 desktop=winsta0\\default\n");
}

TEST(LogFormat, ColourMarksOnlyTheLevel) {
  EXPECT_EQ(format_line(kWhen, Level::Warn, "t", "m", {}, true),
            "2026-03-01T14:05:09.123456Z \x1b[33m WARN\x1b[0m t: m\n");
}

TEST(LogFilter, DirectivesWithPrefixMatching) {
  struct Case {
    const char* directives;
    Level level;
    const char* target;
    bool enabled;
  };
  const Case cases[] = {
      {"info", Level::Info, "vantoria", true},
      {"info", Level::Debug, "vantoria", false},
      {"WARN", Level::Warn, "x", true},
      {"WARN", Level::Info, "x", false},
      {"warn,vantoria_app=debug", Level::Debug, "vantoria_app::host", true},
      {"warn,vantoria_app=debug", Level::Info, "vantoria_core::wire", false},
      {"vantoria_app=warn, vantoria_app::host=trace", Level::Trace, "vantoria_app::host", true},
      {"vantoria_app=warn, vantoria_app::host=trace", Level::Info, "vantoria_app::relay", false},
      {"vantoria_app::host=trace,vantoria_app=warn", Level::Trace, "vantoria_app::host::x", true},
      {"vantoria_app=debug", Level::Error, "vantoria", false},  // no bare level: off
      {"vantoria_platform", Level::Trace, "vantoria_platform::x11", true},
      {"info,vantoria_platform::injector=off", Level::Error, "vantoria_platform::injector", false},
      {"off", Level::Error, "vantoria", false},
      {"debug,", Level::Debug, "vantoria", true},
  };
  for (const Case& c : cases) {
    auto filter = parse_filter(c.directives);
    ASSERT_TRUE(filter) << c.directives;
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << c.directives << " " << c.target;
  }
}

TEST(LogFilter, RefusesDirectivesThatDoNotParse) {
  for (const char* text : {"info debug", "vantoria=loud", "=info", "vantoria=", "a b=info",
                           "x=info=debug", "vantoria[span]=info", "n\xc3\xa3o=info"}) {
    EXPECT_FALSE(parse_filter(text)) << text;
  }
}

TEST(LogFilter, EnvironmentVariableOrInfo) {
  struct Case {
    const char* value;  // nullptr: unset
    Level level;
    bool enabled;
  };
  const Case cases[] = {
      {nullptr, Level::Info, true},  {nullptr, Level::Debug, false},
      {"debug", Level::Debug, true}, {"bogus!", Level::Info, true},
      {"bogus!", Level::Debug, false}, {"", Level::Info, true},
      {"error", Level::Warn, false},
  };
  for (const Case& c : cases) {
    if (c.value) setenv("VANTORIA_LOG", c.value, 1);
    else unsetenv("VANTORIA_LOG");
    EXPECT_EQ(filter_from_env().enabled(c.level, "vantoria"), c.enabled)
        << (c.value ? c.value : "(unset)");
  }
  unsetenv("VANTORIA_LOG");
}

// "2026-03-01T14:05:09.123456Z": digits wherever the example has digits, the rest as given.
bool is_timestamp(std::string_view text) {
  constexpr std::string_view kExample = "2026-03-01T14:05:09.123456Z";
  if (text.size() != kExample.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool digit = kExample[i] >= '0' && kExample[i] <= '9';
    if (digit ? !(text[i] >= '0' && text[i] <= '9') : text[i] != kExample[i]) return false;
  }
  return true;
}

class LogOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vantoria-log-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    setenv("VANTORIA_LOG", "info", 1);
  }
  void TearDown() override {
    unsetenv("VANTORIA_LOG");
    unsetenv("NO_COLOR");
    init(std::nullopt);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

// Many threads log at once: the file is appended to, each line is whole, filtered lines are absent.
TEST_F(LogOutput, FileGetsWholeLinesFromEveryThread) {
  auto path = dir_ / "vantoria.log";
  std::ofstream(path) << "linha anterior\n";
  setenv("VANTORIA_LOG", "info,vantoria_core::ruidoso=off", 1);
  ASSERT_TRUE(init(path));

  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        info("vantoria_core::teste", "evento", {{"fio", t}, {"n", i}});
        info("vantoria_core::ruidoso", "não deve aparecer");
        debug("vantoria_core::teste", "nível abaixo do filtro");
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::ifstream in(path);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "linha anterior");
  std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines, false));
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    int t = -1, i = -1;
    ASSERT_TRUE(line.size() > 27 && is_timestamp(line.substr(0, 27))) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + 27, "  INFO vantoria_core::teste: evento fio=%d n=%d", &t, &i), 2)
        << line;
    ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << line;
    EXPECT_FALSE(seen[t][i]) << line;
    seen[t][i] = true;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(LogOutput, WithoutFileLinesGoToStandardOutputColouredUnlessNoColor) {
  EXPECT_FALSE(init(dir_ / "no-such-folder" / "vantoria.log"));
  ::testing::internal::CaptureStdout();
  info("vantoria", "colorido");
  std::string coloured = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(coloured.find("\x1b[32m INFO\x1b[0m vantoria: colorido\n"), std::string::npos)
      << coloured;

  setenv("NO_COLOR", "1", 1);
  init(std::nullopt);
  ::testing::internal::CaptureStdout();
  info("vantoria", "simples");
  std::string plain = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
  EXPECT_NE(plain.find(" INFO vantoria: simples\n"), std::string::npos) << plain;
}

}  // namespace
}  // namespace vantoria_core::log
