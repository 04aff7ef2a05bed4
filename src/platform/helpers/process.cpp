#include "platform/helpers/process.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace vantoria_platform::helpers {
namespace {

using vantoria_core::CoreError;
using vantoria_core::IoError;
using vantoria_core::Result;
using vantoria_core::Status;

CoreError start_error(const std::string& program, int code) {
  IoError io = IoError::from_os(code);
  return CoreError::make_io(IoError::with_message(program + ": " + io.display()));
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The child starts with the signal mask of the caller less the close signals: a window program
// blocks those for its signal thread, and a program it starts must still end when asked to.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(short more_flags = 0) {
    posix_spawnattr_init(&attributes_);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) sigdelset(&mask, number);
    posix_spawnattr_setsigmask(&attributes_, &mask);
    posix_spawnattr_setflags(&attributes_, static_cast<short>(POSIX_SPAWN_SETSIGMASK | more_flags));
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Starts argv with stdin from /dev/null and stdout into `out_fd` when it is not -1.
Result<pid_t> start(const std::vector<std::string>& argv, int out_fd, int close_fd) {
  if (argv.empty()) return start_error("(nada)", EINVAL);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(actions.get(), out_fd, 1);
  if (close_fd >= 0) posix_spawn_file_actions_addclose(actions.get(), close_fd);
  SpawnAttributes attributes;
  pid_t pid = -1;
  int code = posix_spawnp(&pid, args[0], actions.get(), attributes.get(), args.data(), environ);
  if (code != 0) return start_error(argv[0], code);
  return pid;
}

}  // namespace

Result<ProgramOutput> run_program(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return start_error(argv.empty() ? "" : argv[0], errno);
  auto pid = start(argv, pipe_fds[1], pipe_fds[0]);
  ::close(pipe_fds[1]);
  if (!pid) {
    ::close(pipe_fds[0]);
    return std::move(pid).error();
  }
  ProgramOutput result;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

Status spawn_detached(const std::vector<std::string>& argv) {
  auto pid = start(argv, -1, -1);
  if (!pid) return std::move(pid).error();
  return {};
}

Status launch_quiet(const std::vector<std::string>& argv) {
  if (argv.empty()) return start_error("(nada)", EINVAL);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  SpawnAttributes attributes(POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int code = posix_spawnp(&pid, args[0], actions.get(), attributes.get(), args.data(), environ);
  if (code != 0) return start_error(argv[0], code);
  // Reaped when it ends, so no zombie stays behind for as long as this process runs.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return {};
}

Result<int> spawn_child(const std::vector<std::string>& argv) {
  auto pid = start(argv, -1, -1);
  if (!pid) return std::move(pid).error();
  return static_cast<int>(*pid);
}

Result<std::string> current_executable() {
  char buffer[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n < 0) return CoreError::make_io(IoError::last_os_error());
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace vantoria_platform::helpers
