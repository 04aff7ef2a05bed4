#include "platform/winsession/session.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <linux/close_range.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "platform/vault/handover.h"
#include "platform/winsession/session_log.h"

namespace vantoria_platform::winsession {
namespace {

using vantoria_core::CoreError;
using vantoria_core::IoError;
using vantoria_core::Result;

CoreError step_error(const char* step, int code) {
  return CoreError::p2p(std::string(step) + ": " + IoError::from_os(code).display());
}

// Frees a string that sd-login allocated.
struct FreeString {
  void operator()(char* p) const { std::free(p); }
};
using SdString = std::unique_ptr<char, FreeString>;

struct UserEntry {
  std::string name;
  std::string home;
  std::string shell;
  gid_t gid = 0;
};

Result<UserEntry> user_entry(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  int code = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
  if (!found) return step_error("getpwuid", code != 0 ? code : ENOENT);
  return UserEntry{found->pw_name, found->pw_dir ? found->pw_dir : "/",
                   found->pw_shell && *found->pw_shell ? found->pw_shell : "/bin/sh", found->pw_gid};
}

Result<std::vector<gid_t>> user_groups(const UserEntry& user) {
  int count = 32;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  while (getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size())) return step_error("getgrouplist", EINVAL);
    groups.resize(static_cast<size_t>(count));
  }
  groups.resize(static_cast<size_t>(count));
  return groups;
}

// The value of `name` in /proc/<pid>/environ, if readable and set.
std::optional<std::string> process_env(const std::string& pid, const std::string& name) {
  std::ifstream in("/proc/" + pid + "/environ", std::ios::binary);
  const std::string prefix = name + "=";
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    if (entry.rfind(prefix, 0) == 0) return entry.substr(prefix.size());
  }
  return std::nullopt;
}

// XAUTHORITY as one of the session's own processes has it.
std::optional<std::string> session_xauthority(const ConsoleSession& session) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char* pid_session = nullptr;
    if (sd_pid_get_session(static_cast<pid_t>(pid), &pid_session) < 0) continue;
    SdString owned(pid_session);
    if (session.id != pid_session) continue;
    if (auto value = process_env(entry->d_name, "XAUTHORITY"); value && !value->empty()) {
      found = value;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// What the child reports through the close-on-exec pipe when a step before exec fails.
struct ChildFailure {
  int step = 0;
  int error = 0;
};
constexpr const char* kChildSteps[] = {"setsid", "setgroups", "setgid", "setuid", "execve", "fcntl"};

// A descriptor closed when dropped.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~OwnedFd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// The read end of a pipe that holds all of `secrets` and whose write end is already closed, so
// the reader meets the end right after them. Both ends are close-on-exec here; the child clears
// that on the read end alone.
Result<OwnedFd> secrets_pipe(vantoria_core::ByteView secrets) {
  if (secrets.size() > vantoria_platform::vault::kMaxHandoverSize) return step_error("pipe", EMSGSIZE);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return step_error("pipe", errno);
  OwnedFd read_end(ends[0]);
  OwnedFd write_end(ends[1]);
  // Never wait on the agent: what does not fit at once is a failure, not a hang.
  if (::fcntl(write_end.get(), F_SETFL, O_NONBLOCK) != 0) return step_error("pipe", errno);
  ssize_t put;
  do {
    put = ::write(write_end.get(), secrets.data(), secrets.size());
  } while (put < 0 && errno == EINTR);
  if (put < 0) return step_error("pipe", errno);
  if (static_cast<size_t>(put) != secrets.size()) return step_error("pipe", EAGAIN);
  // Standard input is replaced in the child: keep the secrets above the three standard numbers.
  if (read_end.get() <= 2) {
    OwnedFd moved(::fcntl(read_end.get(), F_DUPFD_CLOEXEC, 3));
    if (moved.get() < 0) return step_error("pipe", errno);
    return moved;
  }
  return read_end;
}

}  // namespace

std::optional<ConsoleSession> active_console_session() {
  char* session_id = nullptr;
  uid_t uid = 0;
  if (sd_seat_get_active("seat0", &session_id, &uid) < 0 || !session_id) return std::nullopt;
  SdString owned(session_id);
  ConsoleSession session{session_id, uid, {}};
  char* display = nullptr;
  if (sd_session_get_display(session_id, &display) >= 0 && display) {
    session.display = display;
    std::free(display);
  }
  return session;
}

std::optional<std::string> input_desktop_name(const ConsoleSession& session) {
  if (session.display.empty()) return std::nullopt;
  return session.display;
}

std::vector<std::string> session_environment(const ConsoleSession& session, const std::string& desktop) {
  std::vector<std::string> env;
  auto user = user_entry(session.uid);
  if (user) {
    env.push_back("HOME=" + user->home);
    env.push_back("USER=" + user->name);
    env.push_back("LOGNAME=" + user->name);
    env.push_back("SHELL=" + user->shell);
  }
  env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  env.push_back("DISPLAY=" + desktop);
  if (auto xauthority = session_xauthority(session)) {
    env.push_back("XAUTHORITY=" + *xauthority);
  } else if (user && exists(user->home + "/.Xauthority")) {
    env.push_back("XAUTHORITY=" + user->home + "/.Xauthority");
  }
  const std::string runtime = "/run/user/" + std::to_string(session.uid);
  if (exists(runtime)) env.push_back("XDG_RUNTIME_DIR=" + runtime);
  if (!session.id.empty()) env.push_back("XDG_SESSION_ID=" + session.id);
  if (const char* lang = std::getenv("LANG"); lang && *lang) env.push_back(std::string("LANG=") + lang);
  return env;
}

Result<AgentProcess> launch_in_session(const ConsoleSession& session, const std::string& executable,
                                       const std::vector<std::string>& args, const std::string& desktop,
                                       std::optional<vantoria_core::ByteView> secrets) {
  auto user = user_entry(session.uid);
  if (!user) return std::move(user).error();
  auto groups = user_groups(*user);
  if (!groups) return std::move(groups).error();

  OwnedFd secrets_fd;
  if (secrets) {
    auto piped = secrets_pipe(*secrets);
    if (!piped) return std::move(piped).error();
    secrets_fd = std::move(piped).value();
  }

  // Everything the child needs is built here: between fork and exec only system calls run.
  std::vector<std::string> env_text = session_environment(session, desktop);
  if (secrets) {
    std::string entry = vantoria_platform::vault::kAgentSecretsFdVariable;
    entry.append("=").append(std::to_string(secrets_fd.get()));
    env_text.push_back(std::move(entry));
  }
  const int inherited_fd = secrets_fd.get();
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {executable};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const uid_t uid = session.uid;
  const gid_t gid = user->gid;
  const std::string home = user->home;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return step_error("pipe", errno);
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int code = errno;
    ::close(report[0]);
    ::close(report[1]);
    return step_error("fork", code);
  }
  if (pid == 0) {
    ::close(report[0]);
    auto fail = [&](int step) {
      ChildFailure failure{step, errno};
      [[maybe_unused]] auto written = ::write(report[1], &failure, sizeof failure);
      ::_exit(127);
    };
    // Descriptors of the service (sockets, log file) stay behind.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (inherited_fd >= 0 && ::fcntl(inherited_fd, F_SETFD, 0) != 0) fail(5);
    if (::setsid() < 0) fail(0);
    if (::setgroups(groups->size(), groups->data()) != 0) fail(1);
    if (::setgid(gid) != 0) fail(2);
    if (::setuid(uid) != 0) fail(3);
    if (::chdir(home.c_str()) != 0 && ::chdir("/") != 0) {
      // No usable folder: the agent keeps the service's.
    }
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      if (null_fd > 2) ::close(null_fd);
    }
    ::execve(argv[0], argv.data(), envp.data());
    fail(4);
  }

  ::close(report[1]);
  ChildFailure failure{};
  ssize_t got;
  do {
    got = ::read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    ::waitpid(pid, nullptr, 0);
    return step_error(kChildSteps[failure.step], failure.error);
  }
  log_agent_launched(session.id, desktop);
  return AgentProcess{pid};
}

bool agent_alive(AgentProcess& agent) {
  if (agent.pid <= 0) return false;
  int status = 0;
  const pid_t result = ::waitpid(agent.pid, &status, WNOHANG);
  if (result == 0) return true;
  agent.pid = -1;  // ended (and now reaped), or not our child any more
  return false;
}

void end_agent(AgentProcess& agent) {
  if (agent.pid <= 0) return;
  ::kill(agent.pid, SIGKILL);
  ::waitpid(agent.pid, nullptr, 0);
  agent.pid = -1;
}

}  // namespace vantoria_platform::winsession
