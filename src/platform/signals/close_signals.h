#pragma once
// The signals by which a desktop session, a terminal or a service manager asks a program to end
// (SIGTERM, SIGINT, SIGHUP), taken by one thread so that a window program can close its window
// and end its session properly instead of dying on the spot.

#include <signal.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>

namespace vantoria_platform::signals {

// SIGTERM, SIGINT and SIGHUP.
sigset_t close_signal_set();

// Blocks the close signals in the calling thread. Threads made afterwards inherit the block, so
// this runs before any thread exists: a signal for the process then reaches only the watcher.
void block_close_signals();

// Lets the close signals through again in the calling thread (for a child about to start).
void unblock_close_signals();

// A thread that waits for the close signals (blocked beforehand, see block_close_signals) and
// calls `on_signal` with each one, on that thread. Dropping the watcher stops and joins it.
class CloseSignalWatcher {
 public:
  // The thread's error text when it cannot be made.
  static std::variant<std::unique_ptr<CloseSignalWatcher>, std::string> start(std::function<void(int)> on_signal);
  ~CloseSignalWatcher();
  CloseSignalWatcher(const CloseSignalWatcher&) = delete;
  CloseSignalWatcher& operator=(const CloseSignalWatcher&) = delete;

 private:
  struct Made {};  // only start() makes one

 public:
  explicit CloseSignalWatcher(Made) {}

 private:
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vantoria_platform::signals
