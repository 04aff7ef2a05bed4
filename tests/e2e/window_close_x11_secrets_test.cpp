// Closing the client window (`vantoria host`) in a session after the technician asked for a FIFO:
// the client refuses it instead of blocking a thread in read() (a FIFO is no regular file), and
// the window closes and the process ends at once, with nothing left running. (The bounded wait for
// work that is still running is tested on the runtime itself.)

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/screen/frame.h"  // before Xlib, whose Status macro it would meet
#include "e2e/host_process.h"
#include "e2e/technician_session.h"
#include "platform/x11_test_env.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using host_test::HostProcess;
using host_test::Technician;
using std::chrono::seconds;

constexpr const char* kPassword = "senha-fixa-de-teste";

// The value of `field=` on the first log line holding `message`, up to the line's end.
std::string field_of(const std::string& log, const std::string& message, const std::string& field) {
  const size_t line = log.find(message);
  if (line == std::string::npos) return "";
  const size_t at = log.find(" " + field + "=", line);
  if (at == std::string::npos) return "";
  const size_t start = at + field.size() + 2;
  return log.substr(start, log.find('\n', start) - start);
}

TEST(WindowClose, TheClientWindowEndsAtOnceAfterAFifoWasRefused) {
  vantoria_test::TempDir home("window-close"), local("window-close");
  const std::vector<std::string> home_env = host_test::client_home(home.path());
  const fs::path fifo = home / "Documents/espera.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  HostProcess host(*relay,
                   HostProcess::Command{{"--renderer", "opengl", "host", "--fake-screen", "--password", kPassword}},
                   home_env);
  ASSERT_TRUE(x11_test::wait_until([&] { return !field_of(host.err(), "registrado no servidor", "id").empty(); },
                                   seconds(60)))
      << host.err();
  const auto id = host_test::id_of(field_of(host.err(), "registrado no servidor", "id"));
  const std::string window =
      vantoria_test::run_tool({"xdotool", "search", "--sync", "--name", "^Kelvano — [0-9]{3} [0-9]{3} [0-9]{3}$"}, 60)
          .out;
  ASSERT_FALSE(window.empty()) << host.err();

  {
    Technician technician(*relay, id, kPassword, false);
    technician.command(host_test::technician::GetFile{1, fifo.string(), local.path().string()});
    const auto row = technician.finished(1);
    ASSERT_TRUE(row) << host.err();
    EXPECT_EQ(row->status.state, vantoria_core::transfer::TransferState::Failed);

    x11_test::Client here;
    ASSERT_NE(here.display(), nullptr);
    x11_test::request_close(here.display(), static_cast<Window>(std::stoul(window)));
    EXPECT_EQ(host.wait_exit(seconds(60)), 0) << "the process did not end\n" << host.err();
  }

  const std::string log = host.err();
  EXPECT_NE(log.find("INFO vantoria_app::host_ui: janela fechada; encerrando"), std::string::npos) << log;
  EXPECT_EQ(log.find("trabalho em segundo plano não terminou a tempo"), std::string::npos) << log;
}

}  // namespace
