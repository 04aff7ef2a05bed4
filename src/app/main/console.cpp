#include "app/main/console.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/log/log_events.h"
#include "core/log/log.h"
#include "platform/helpers/message_box.h"

namespace vantoria_app::main {

using log::log_error;

namespace {

std::optional<std::filesystem::path> panic_log_path;  // the hook's own copy

std::string with_log_hint(std::string text, const std::optional<std::filesystem::path>& log_path) {
  if (log_path) text += "\n\nDetalhes em: " + log_path->string();
  return text;
}

// Where the failure happened (the thread's name) and its message.
std::string describe_internal_failure() {
  char thread_name[32] = "?";
  pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
  std::string message = "exceção não tratada";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
  } else {
    message = "término anormal";
  }
  return std::string("na thread '") + thread_name + "': " + message;
}

[[noreturn]] void on_internal_failure() {
  const std::string description = describe_internal_failure();
  log_error("vantoria", "pânico: " + description);
  vantoria_platform::helpers::show_message_box("Vantoria — erro interno",
                                               with_log_hint(description, panic_log_path));
  std::abort();
}

}  // namespace

void release_console() {
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  // Without a display the failure box falls back to the terminal: it keeps the original stream.
  const int original_stderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (original_stderr >= 0) vantoria_platform::helpers::set_message_box_fallback_fd(original_stderr);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null_fd, fd);
  if (null_fd > STDERR_FILENO) ::close(null_fd);
}

void install_panic_hook(std::optional<std::filesystem::path> log_path) {
  panic_log_path = std::move(log_path);
  std::set_terminate(on_internal_failure);
}

void report_failure(const vantoria_core::ChainError& error, bool window_only,
                    const std::optional<std::filesystem::path>& log_path, const std::function<bool()>& give_up) {
  const std::string text = error.display();
  if (window_only) {
    log_error("vantoria", text);
    vantoria_platform::helpers::show_message_box("Vantoria — não foi possível iniciar",
                                                 with_log_hint(text, log_path), give_up);
  } else {
    // The console shows the failure once, as this line; the log file keeps its event.
    vantoria_core::log::write_to_file(vantoria_core::log::Level::Error, "vantoria", text);
    std::fprintf(stderr, "Error: %s\n", text.c_str());
  }
}

}  // namespace vantoria_app::main
