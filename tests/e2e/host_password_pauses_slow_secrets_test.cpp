// Wrong passwords against a real `vantoria host --headless --fake-screen`, with the real pauses:
// three wrong technicians in a row make the host wait 2s, 4s and 8s, and the right password
// still works afterwards. Runs under scripts/with-keyring (the host's identity lives there).

#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/host_process.h"
#include "support/relay_process.h"

namespace {

using namespace host_test;

constexpr const char* kPasswordLabel = "  Senha:     ";
constexpr const char* kIdLabel = "  Seu ID:    ";

struct Technician {
  std::optional<int> code;
  std::string out;
  std::string err;
};

// One `vantoria --server ... --no-p2p connect --headless ID --password PASSWORD --pings 1` run,
// to its end (killed after `limit`).
Technician run_technician(const vantoria_test::RelayProcess& relay, const std::string& id,
                          const std::string& password, seconds limit) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vantoria-technician-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string out_path = (dir / "out").string();
  const std::string err_path = (dir / "err").string();
  std::vector<std::string> args = {std::getenv("VANTORIA_BIN"), "--server", relay.address(), "--server-key",
                                   relay.public_key_hex(), "--no-p2p", "connect", "--headless", id,
                                   "--password", password, "--pings", "1"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const bool spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&files);

  Technician result;
  if (spawned) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() >= end) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        status = -1;
        break;
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
    if (status != -1 && WIFEXITED(status)) result.code = WEXITSTATUS(status);
  }
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return result;
}

std::string pause_line(int attempt, int seconds_paused) {
  return "senha incorreta (tentativa " + std::to_string(attempt) + "); aguardando " +
         std::to_string(seconds_paused) + "s antes de aceitar outra";
}

// The host's log lines, wherever it writes them (standard error when it has a log file).
std::vector<std::string> log_lines(const HostProcess& host) {
  std::vector<std::string> lines;
  std::istringstream text(host.out() + host.err());
  for (std::string line; std::getline(text, line);) {
    if (line.find(" vantoria") != std::string::npos && line.find("Z ") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// Waits until the host's log holds `text`.
bool wait_for_log(const HostProcess& host, const std::string& text, seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if ((host.out() + host.err()).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

// The first line at or after `from` holding `part`; lines.size() when none does.
size_t find_line(const std::vector<std::string>& lines, const std::string& part, size_t from) {
  for (size_t i = from; i < lines.size(); ++i) {
    if (lines[i].find(part) != std::string::npos) return i;
  }
  return lines.size();
}

// Seconds of the day from a line's "YYYY-MM-DDTHH:MM:SS.uuuuuuZ" stamp.
double time_of_day(const std::string& line) {
  const size_t t = line.find('T');
  if (t == std::string::npos || line.size() < t + 16) return 0;
  return std::stoi(line.substr(t + 1, 2)) * 3600.0 + std::stoi(line.substr(t + 4, 2)) * 60.0 +
         std::stod(line.substr(t + 7, 9));
}

double seconds_between(const std::string& first, const std::string& second) {
  const double gap = time_of_day(second) - time_of_day(first);
  return gap < 0 ? gap + 86400 : gap;  // across midnight
}

TEST(HostPasswordPauses, ThreeWrongPasswordsWaitTwoFourAndEightSecondsThenTheRightOneWorks) {
  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  // Info level: "suporte conectou" marks when the host took the next technician in.
  HostProcess host(*relay, {"--fake-screen"}, {"NO_COLOR=1", "VANTORIA_LOG=info"});
  ASSERT_TRUE(host.wait_for(kPasswordLabel, 1, seconds(30))) << host.err();
  std::string id = host.last(kIdLabel);
  id.erase(std::remove(id.begin(), id.end(), ' '), id.end());
  ASSERT_FALSE(id.empty()) << host.out();

  const int pauses[] = {2, 4, 8};
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // A technician only reaches the host once it is registered and waiting again.
    ASSERT_TRUE(host.wait_for(kPasswordLabel, attempt, seconds(30))) << host.out() << host.err();
    const std::string wrong = "errada-" + host.last(kPasswordLabel);
    const Technician tech = run_technician(*relay, id, wrong, seconds(60));
    EXPECT_EQ(tech.code, std::optional<int>(1)) << "attempt " << attempt << ": " << tech.out << tech.err;
    EXPECT_NE(tech.err.find("senha incorreta"), std::string::npos) << "attempt " << attempt << ": " << tech.err;
    ASSERT_TRUE(wait_for_log(host, pause_line(attempt, pauses[attempt - 1]), seconds(30)))
        << host.out() << host.err();
  }

  // The host only shows a new password once the pause is over.
  ASSERT_TRUE(host.wait_for(kPasswordLabel, 4, seconds(30))) << host.out() << host.err();

  const Technician right = run_technician(*relay, id, host.last(kPasswordLabel), seconds(60));
  EXPECT_EQ(right.code, std::optional<int>(0)) << right.out << right.err;
  EXPECT_NE(right.out.find("pong #1: ida e volta "), std::string::npos) << right.out << right.err;

  // From the host's own log: the pauses in order, each one over before the next technician was
  // taken in.
  const std::vector<std::string> lines = log_lines(host);
  size_t after = 0;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const size_t paused = find_line(lines, pause_line(attempt, pauses[attempt - 1]), after);
    ASSERT_LT(paused, lines.size()) << host.out() << host.err();
    const size_t next = find_line(lines, "suporte conectou", paused);
    ASSERT_LT(next, lines.size()) << host.out() << host.err();
    EXPECT_GE(seconds_between(lines[paused], lines[next]), pauses[attempt - 1]) << lines[paused] << "\n" << lines[next];
    after = next;
  }
  EXPECT_EQ(HostProcess::occurrences(host.out() + host.err(), "senha incorreta (tentativa "), 3u);
}

}  // namespace
