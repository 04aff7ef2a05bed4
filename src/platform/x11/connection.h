#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/error/result.h"

typedef struct _XDisplay Display;

namespace vantoria_platform::x11 {

using vantoria_core::CoreError;
using vantoria_core::Result;
using vantoria_core::Status;

// One connection to the X server, used by one thread. A broken connection (server gone) never
// ends the process: Xlib calls fail from then on and `broken()` turns true.
class Connection {
 public:
  // `name` null means $DISPLAY.
  static Result<std::unique_ptr<Connection>> open(const char* name = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }
  unsigned long root() const;  // the root window of the default screen
  int screen() const;
  bool broken() const { return broken_.load(std::memory_order_acquire); }
  bool has_extension(const char* name) const;

 private:
  explicit Connection(Display* display);
  static void on_connection_lost(Display* display, void* self);

  Display* display_;
  std::atomic<bool> broken_{false};
};

// Catches the X errors of the requests made on `display` by this thread while it lives; the
// caller syncs (or waits for a reply) before asking. Without a trap an error is only counted.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Syncs with the server, then tells whether any request since the trap was set failed.
  bool failed_after_sync();
  int error_code() const { return error_code_; }
  std::string error_text() const;

  // Called by the program's error handler for errors on this display.
  static void record_error(Display* display, int code);

 private:
  Display* display_;
  ErrorTrap* outer_;
  int error_code_ = 0;
};

// Makes sure the program's error handler is the one Xlib calls: other code (a GUI toolkit) may
// have put the default one back, which ends the process on the first error.
void install_error_handler();

}  // namespace vantoria_platform::x11
