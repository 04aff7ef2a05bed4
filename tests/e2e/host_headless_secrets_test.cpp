// `vantoria host --headless --fake-screen` as a real process against a real vantoria-relay, with
// its identity in a private keyring (this file runs under scripts/with-keyring).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/host_technician.h"
#include "app/host_testing.h"
#include "support/relay_process.h"

extern char** environ;

namespace {

using namespace host_test;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint32_t kFakeWidth = 640;
constexpr uint32_t kFakeHeight = 400;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One `vantoria` process; its standard output and error go to files. Stopped with SIGTERM.
class HostProcess {
 public:
  HostProcess(const vantoria_test::RelayProcess& relay, std::vector<std::string> extra = {}) {
    dir_ = std::filesystem::temp_directory_path() / ("vantoria-host-" + std::to_string(getpid()) + "-" +
                                                     std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    std::vector<std::string> args = {std::getenv("VANTORIA_BIN"), "--server", relay.address(), "--server-key",
                                     relay.public_key_hex(), "host", "--headless", "--fake-screen"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
  }
  ~HostProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string out() const { return read_file(out_path()); }
  std::string err() const { return read_file(err_path()); }

  // Waits until standard output holds `count` times `text`.
  bool wait_for(const std::string& text, size_t count, seconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (occurrences(out(), text) >= count) return true;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
  }

  // The exit code, once the process has ended by itself within `limit`.
  std::optional<int> wait_exit(seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
    return std::nullopt;
  }

  static size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  // The values after "  Seu ID:    " and "  Senha:     " in the last banner.
  std::string last(const std::string& label) const {
    const std::string text = out();
    const size_t at = text.rfind(label);
    if (at == std::string::npos) return "";
    const size_t start = at + label.size();
    return text.substr(start, text.find('\n', start) - start);
  }

 private:
  std::filesystem::path out_path() const { return dir_ / "host.out"; }
  std::filesystem::path err_path() const { return dir_ / "host.err"; }

  static inline int counter_ = 0;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

vantoria_core::id::DeviceId id_of(const std::string& shown) {
  return vantoria_core::id::parse_device_id(shown).value_or(vantoria_core::id::DeviceId{});
}

struct Watch {
  std::string server;
  vantoria_app::relay::ServerKey key;
  vantoria_core::id::DeviceId id;
  std::string password;
  TechnicianView view;
  bool authenticated = false;
};

asio::awaitable<bool> watch_twenty_frames(Watch& w) {
  auto connecting = technician_connect(w.server, w.key, w.id, w.password);
  Result<session::SecureChannel> channel = co_await std::move(connecting);
  w.authenticated = channel.ok();
  if (!channel.ok()) co_return false;
  const bool streamed = co_await read_until(*channel, w.view, 20);
  co_return streamed;
}

TEST(HostHeadless, ShowsTheBannerAndStreamsTheFakeScreen) {
  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  HostProcess host(*relay);
  ASSERT_TRUE(host.wait_for("  Senha:     ", 1, seconds(30))) << host.err();

  const std::string out = host.out();
  EXPECT_EQ(HostProcess::occurrences(out, std::string(42, '=') + "\n"), 2u);
  EXPECT_EQ(HostProcess::occurrences(out, "  (senha de sessão: muda a cada atendimento)\n"), 1u);
  const std::string password = host.last("  Senha:     ");
  EXPECT_EQ(password.size(), 10u);
  const std::string shown_id = host.last("  Seu ID:    ");
  ASSERT_EQ(shown_id.size(), 11u);

  Watch w{relay->address(), relay->public_key(), id_of(shown_id), password, {}, false};
  auto streamed = run(watch_twenty_frames(w), 2, seconds(60));
  ASSERT_TRUE(streamed);
  EXPECT_TRUE(w.authenticated);
  EXPECT_TRUE(*streamed);
  EXPECT_TRUE(w.view.session_info);  // control is off here: no X display to inject into
  ASSERT_TRUE(w.view.screen_info);
  EXPECT_EQ(w.view.screen_info->width, kFakeWidth);
  EXPECT_EQ(w.view.screen_info->height, kFakeHeight);
  EXPECT_GE(w.view.frames, 20u);
  EXPECT_TRUE(canvas_equals_synthetic(w.view.canvas, kFakeWidth, kFakeHeight, 600)) << w.view.jpeg_tiles << " jpeg tiles";
  // The technician left: the host waits again with a new password.
  EXPECT_TRUE(host.wait_for("  Senha:     ", 2, seconds(30)));
  EXPECT_NE(host.last("  Senha:     "), password);
}

TEST(HostHeadless, RegistersAgainUnderTheSameIdWhenTheRelayComesBack) {
  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  HostProcess host(*relay);
  ASSERT_TRUE(host.wait_for("  Senha:     ", 1, seconds(30))) << host.err();
  const std::string shown_id = host.last("  Seu ID:    ");
  const uint16_t port = relay->port();

  relay->stop();
  ASSERT_TRUE(host.wait_for("; nova tentativa em 4s", 1, seconds(20))) << host.out();
  const std::string out = host.out();
  const size_t first = out.find("; nova tentativa em 1s");
  const size_t second = out.find("; nova tentativa em 2s");
  const size_t third = out.find("; nova tentativa em 4s");
  EXPECT_TRUE(first != std::string::npos && first < second && second < third) << out;
  EXPECT_NE(out.find("sem ligação com o servidor ("), std::string::npos) << out;

  relay = vantoria_test::RelayProcess::start("127.0.0.1", {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(relay);
  ASSERT_TRUE(host.wait_for("  Senha:     ", 2, seconds(30))) << host.out();
  EXPECT_EQ(host.last("  Seu ID:    "), shown_id);
}

TEST(HostHeadless, ATakenOverIdStopsTheHostForGood) {
  auto relay = vantoria_test::RelayProcess::start("127.0.0.1", {"--refuse", "6"});
  ASSERT_TRUE(relay);
  HostProcess host(*relay);
  const std::optional<int> code = host.wait_exit(seconds(30));
  ASSERT_TRUE(code) << host.out() << host.err();
  EXPECT_EQ(*code, 1);
  const std::string text = "registro recusado: outra instância deste dispositivo assumiu o ID";
  EXPECT_NE((host.out() + host.err()).find(text), std::string::npos) << host.out() << host.err();
}

}  // namespace
