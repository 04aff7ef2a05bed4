// Failure reports of start-up and the internal-failure hook, shown without a display (the
// message box then writes to the standard error stream).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "app/main/console.h"

// GCC 12 reports a false out-of-bounds copy for strings built from literals in inlined code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif

using namespace vantoria_app::main;
using vantoria_core::ChainError;

namespace {

class ConsoleReports : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DISPLAY");
    setenv("VANTORIA_LOG", "info", 1);
  }
};

ChainError sample_error() {
  return ChainError::message("cofre de segredos: fechado").context("carregando a identidade do dispositivo");
}

TEST_F(ConsoleReports, ConsoleModesPrintTheErrorOnce) {
  testing::internal::CaptureStderr();
  report_failure(sample_error(), false, std::filesystem::path("/tmp/v.log"));
  const std::string err = testing::internal::GetCapturedStderr();
  // The log's ERROR event goes to the log file only: the console is told once.
  EXPECT_EQ(err, "Error: carregando a identidade do dispositivo: cofre de segredos: fechado\n");
}

TEST_F(ConsoleReports, WindowModesShowABoxNamingTheLog) {
  for (const bool with_log : {true, false}) {
    testing::internal::CaptureStderr();
    std::optional<std::filesystem::path> log;
    if (with_log) log = "/tmp/v.log";
    report_failure(sample_error(), true, log);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Vantoria — não foi possível iniciar\n"
                       "carregando a identidade do dispositivo: cofre de segredos: fechado"),
              std::string::npos) << err;
    EXPECT_EQ(err.find("Detalhes em: /tmp/v.log") != std::string::npos, with_log) << err;
    EXPECT_EQ(err.find("Error: "), std::string::npos) << err;
  }
}

// The window-only modes detach the standard streams at start; without a display their failure
// box still reaches the terminal they were started from.
TEST_F(ConsoleReports, AfterTheConsoleIsReleasedTheBoxStillReachesTheTerminal) {
  EXPECT_EXIT(
      {
        release_console();
        report_failure(sample_error(), true, std::nullopt);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(3),
      "Vantoria — não foi possível iniciar\ncarregando a identidade do dispositivo: cofre de segredos: fechado");
}

TEST_F(ConsoleReports, InternalFailureIsLoggedAndShown) {
  EXPECT_DEATH(
      {
        install_panic_hook(std::filesystem::path("/tmp/v.log"));
        std::thread([] {
          pthread_setname_np(pthread_self(), "trabalho");
          throw std::runtime_error("invariante quebrada");
        }).join();
      },
      "pânico: na thread 'trabalho': invariante quebrada(.|\n)*"
      "Vantoria — erro interno\nna thread 'trabalho': invariante quebrada\n\nDetalhes em: /tmp/v.log");
}

}  // namespace
