#include "platform/console/password_prompt.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace vantoria_platform::console {
namespace {

using vantoria_core::CoreError;
using vantoria_core::IoError;
using vantoria_core::Result;

CoreError os_error(int code) { return CoreError::make_io(IoError::from_os(code)); }

// One prompt at a time owns the terminal; the signal handler reads these to put it back.
std::mutex prompt_lock;
volatile sig_atomic_t active_fd = -1;
termios saved_settings{};

constexpr int kRestoredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previous_actions[std::size(kRestoredSignals)];

void restore_and_reraise(int signal_number) {
  if (active_fd >= 0) ::tcsetattr(active_fd, TCSANOW, &saved_settings);
  for (size_t i = 0; i < std::size(kRestoredSignals); ++i) {
    if (kRestoredSignals[i] == signal_number) ::sigaction(signal_number, &previous_actions[i], nullptr);
  }
  ::raise(signal_number);
}

// Echo off while it lives; settings and signal dispositions put back when it ends.
class EchoOff {
 public:
  EchoOff(int fd, const termios& settings) {
    saved_settings = settings;
    active_fd = fd;
    struct sigaction action {};
    action.sa_handler = restore_and_reraise;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kRestoredSignals); ++i) {
      ::sigaction(kRestoredSignals[i], &action, &previous_actions[i]);
    }
    termios quiet = settings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    quiet.c_lflag |= ECHONL;  // the Enter still moves to the next line
    ok_ = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    error_ = ok_ ? 0 : errno;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    ::tcsetattr(active_fd, TCSADRAIN, &saved_settings);
    active_fd = -1;
    for (size_t i = 0; i < std::size(kRestoredSignals); ++i) {
      ::sigaction(kRestoredSignals[i], &previous_actions[i], nullptr);
    }
  }
  bool ok() const { return ok_; }
  int error() const { return error_; }

 private:
  bool ok_ = false;
  int error_ = 0;
};

class Terminal {
 public:
  Terminal() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Result<vault::SecretText> read_password(std::string_view prompt) {
  std::lock_guard lock(prompt_lock);
  Terminal terminal;
  if (terminal.fd() < 0) return os_error(errno);
  termios settings{};
  if (::tcgetattr(terminal.fd(), &settings) != 0) return os_error(errno);
  // Echo goes off before the prompt shows: what is typed after the prompt is never echoed, and
  // nothing typed in answer to it can be discarded by the switch.
  EchoOff echo_off(terminal.fd(), settings);
  if (!echo_off.ok()) return os_error(echo_off.error());
  if (!write_all(terminal.fd(), prompt)) return os_error(errno);
  vault::SecretText line;
  for (;;) {
    char c = 0;
    ssize_t n = ::read(terminal.fd(), &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) {
      if (line.empty()) return CoreError::make_io(IoError::with_message("fim da entrada no terminal"));
      break;
    }
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.view().back() == '\r') line.pop_back();
  return line;
}

bool has_terminal() {
  Terminal terminal;
  return terminal.fd() >= 0;
}

Result<std::optional<vault::SecretText>> read_input_line() {
  vault::SecretText line;
  bool read_any = false;
  for (;;) {
    char c = 0;
    // One byte at a time: the next line stays in the input for the next answer.
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) break;
    read_any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!read_any) return std::optional<vault::SecretText>();
  if (!line.empty() && line.view().back() == '\r') line.pop_back();
  return std::optional<vault::SecretText>(std::move(line));
}

}  // namespace vantoria_platform::console
