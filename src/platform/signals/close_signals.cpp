#include "platform/signals/close_signals.h"

#include <pthread.h>

#include <cerrno>

#include "platform/thread/named_thread.h"

namespace vantoria_platform::signals {

sigset_t close_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

void block_close_signals() {
  const sigset_t set = close_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_close_signals() {
  const sigset_t set = close_signal_set();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

std::variant<std::unique_ptr<CloseSignalWatcher>, std::string> CloseSignalWatcher::start(
    std::function<void(int)> on_signal) {
  auto watcher = std::make_unique<CloseSignalWatcher>(Made{});
  auto* stopping = &watcher->stopping_;
  auto started = start_named_thread_with("close-signals", [stopping, on_signal = std::move(on_signal)] {
    const sigset_t set = close_signal_set();
    for (;;) {
      int number = 0;
      if (sigwait(&set, &number) != 0) continue;
      if (stopping->load()) return;
      on_signal(number);
    }
  });
  if (auto* error = std::get_if<std::string>(&started)) return std::move(*error);
  watcher->thread_ = std::move(std::get<std::thread>(started));
  return watcher;
}

CloseSignalWatcher::~CloseSignalWatcher() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  // Aimed at the watcher alone: it takes the signal from its wait and sees that it must stop.
  pthread_kill(thread_.native_handle(), SIGHUP);
  thread_.join();
}

}  // namespace vantoria_platform::signals
