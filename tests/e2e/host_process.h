#pragma once

// A `vantoria host --headless` process for the whole-program tests, against a vantoria-relay.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/id/device_id.h"
#include "support/relay_process.h"
#include "support/time_bound.h"

extern char** environ;

namespace host_test {

using std::chrono::milliseconds;
using std::chrono::seconds;

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A home of the client's own: its Desktop, Documents and Downloads made; the environment entries
// that point the program at it (settings and data inside it, log at INFO).
inline std::vector<std::string> client_home(const std::filesystem::path& home) {
  for (const char* folder : {"Desktop", "Documents", "Downloads"}) std::filesystem::create_directories(home / folder);
  return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
          "XDG_DATA_HOME=" + (home / ".local/share").string(), "VANTORIA_LOG=info"};
}

// One `vantoria` process; its standard output and error go to files. Stopped with SIGTERM.
class HostProcess {
 public:
  // `vantoria --server ... --server-key ... host --headless` followed by `extra`; `environment`
  // entries (NAME=value) are added to this process's environment.
  HostProcess(const vantoria_test::RelayProcess& relay, std::vector<std::string> extra,
              std::vector<std::string> environment = {})
      : HostProcess(relay, Command{with_headless_host(std::move(extra))}, std::move(environment)) {}

  // `vantoria --server ... --server-key ...` followed by any other arguments.
  struct Command {
    std::vector<std::string> args;
  };
  HostProcess(const vantoria_test::RelayProcess& relay, Command command, std::vector<std::string> environment) {
    dir_ = std::filesystem::temp_directory_path() / ("vantoria-host-" + std::to_string(getpid()) + "-" +
                                                     std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    std::vector<std::string> args = {std::getenv("VANTORIA_BIN"), "--server", relay.address(), "--server-key",
                                     relay.public_key_hex()};
    args.insert(args.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> env;  // ours first: the first of two equal names wins
    for (std::string& entry : environment) env.push_back(entry.data());
    for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
    env.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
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
    const auto end = std::chrono::steady_clock::now() + vantoria_test::hang_bound(limit);
    while (std::chrono::steady_clock::now() < end) {
      if (occurrences(out(), text) >= count) return true;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
  }

  // Ctrl+C, as a user at its console would press it.
  void interrupt() const {
    if (pid_ > 0) kill(pid_, SIGINT);
  }

  // The exit code, once the process has ended by itself within `limit`.
  std::optional<int> wait_exit(seconds limit) {
    const auto end = std::chrono::steady_clock::now() + vantoria_test::hang_bound(limit);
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
  static std::vector<std::string> with_headless_host(std::vector<std::string> extra) {
    std::vector<std::string> args{"host", "--headless"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  std::filesystem::path out_path() const { return dir_ / "host.out"; }
  std::filesystem::path err_path() const { return dir_ / "host.err"; }

  static inline int counter_ = 0;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

inline vantoria_core::id::DeviceId id_of(const std::string& shown) {
  return vantoria_core::id::parse_device_id(shown).value_or(vantoria_core::id::DeviceId{});
}

}  // namespace host_test
