#include "support/pseudo_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>

extern char** environ;

namespace vantoria_test {
namespace {

constexpr const char* kRoleVariable = "VANTORIA_TEST_CHILD_ROLE";

std::map<std::string, std::function<int()>>& roles() {
  static std::map<std::string, std::function<int()>> table;
  return table;
}

// Runs the requested role once the program is fully started, then ends the process.
class ChildRoleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* role = std::getenv(kRoleVariable);
    if (!role) return;
    auto found = roles().find(role);
    int code = found == roles().end() ? 99 : found->second();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(code);
  }
};

}  // namespace

bool register_child_role(const char* name, std::function<int()> body) {
  static bool environment_added = false;
  if (!environment_added) {
    ::testing::AddGlobalTestEnvironment(new ChildRoleEnvironment);
    environment_added = true;
  }
  roles()[name] = std::move(body);
  return true;
}

PtyChild PtyChild::start(const std::string& role, const std::vector<std::pair<std::string, std::string>>& env,
                         bool controlling_terminal) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return PtyChild(-1, -1);
  }
  char slave_name[128];
  ::ptsname_r(master, slave_name, sizeof slave_name);

  // Everything the child needs is made before fork: after it only system calls run.
  // The given variables replace the inherited ones of the same name.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const auto& variable) {
      return entry.size() > variable.first.size() && entry.substr(0, variable.first.size()) == variable.first &&
             entry[variable.first.size()] == '=';
    });
    if (!replaced) env_text.emplace_back(entry);
  }
  env_text.push_back(std::string(kRoleVariable) + "=" + role);
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};

  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int slave = ::open(slave_name, O_RDWR | (controlling_terminal ? 0 : O_NOCTTY));
    if (slave < 0) ::_exit(98);
    if (controlling_terminal) ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (slave > 2) ::close(slave);
    ::execve(self, argv, envp.data());
    ::_exit(97);
  }
  return PtyChild(master, pid);
}

PtyChild::PtyChild(PtyChild&& other) noexcept
    : master_(std::exchange(other.master_, -1)),
      pid_(std::exchange(other.pid_, -1)),
      output_(std::move(other.output_)),
      consumed_(other.consumed_),
      exited_(other.exited_),
      status_(other.status_) {}

PtyChild::~PtyChild() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

bool PtyChild::read_some(int timeout_ms) {
  pollfd p{master_, POLLIN, 0};
  int ready = ::poll(&p, 1, timeout_ms);
  if (ready <= 0) return true;
  char buffer[4096];
  ssize_t n = ::read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;  // EIO once every holder of the child's side has closed it
  output_.append(buffer, static_cast<size_t>(n));
  return true;
}

bool PtyChild::wait_for(std::string_view text) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < guard) {
    auto at = output_.find(text, consumed_);
    if (at != std::string::npos) {
      consumed_ = at + text.size();
      return true;
    }
    if (!read_some(100)) {
      at = output_.find(text, consumed_);
      if (at == std::string::npos) return false;
      consumed_ = at + text.size();
      return true;
    }
  }
  return false;
}

void PtyChild::type(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(master_, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

int PtyChild::wait_exit() {
  if (exited_) return status_;
  // The child's side reads as closed once the child is gone.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (read_some(100)) {
    if (std::chrono::steady_clock::now() > guard) {
      ADD_FAILURE() << "child still running; output so far:\n" << output_;
      ::kill(pid_, SIGKILL);
      break;
    }
  }
  ::waitpid(pid_, &status_, 0);
  exited_ = true;
  return status_;
}

termios PtyChild::settings() const {
  termios t{};
  ::tcgetattr(master_, &t);
  return t;
}

}  // namespace vantoria_test
