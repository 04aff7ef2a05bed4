#include "platform/x11/connection.h"

#include <cstdlib>

#include "platform/x11/xlib.h"

namespace vantoria_platform::x11 {

namespace {
thread_local ErrorTrap* current_trap = nullptr;
}  // namespace

// Errors arrive on the thread that reads the connection, which is the one that owns it. An
// error nobody waits for must not end the process.
static int on_x_error(Display* display, XErrorEvent* event) {
  ErrorTrap::record_error(display, event->error_code);
  return 0;
}

void ErrorTrap::record_error(Display* display, int code) {
  for (ErrorTrap* trap = current_trap; trap != nullptr; trap = trap->outer_) {
    if (trap->display_ == display) {
      if (trap->error_code_ == 0) trap->error_code_ = code;
      return;
    }
  }
}

// Xlib's default ends the process; what to do with a lost connection is each display's own
// exit handler's business (ours only marks the connection broken).
static int on_io_error(Display*) { return 0; }

void install_error_handler() {
  XSetErrorHandler(on_x_error);
  XSetIOErrorHandler(on_io_error);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(current_trap) {
  install_error_handler();
  current_trap = this;
}

ErrorTrap::~ErrorTrap() { current_trap = outer_; }

bool ErrorTrap::failed_after_sync() {
  XSync(display_, False);
  return error_code_ != 0;
}

std::string ErrorTrap::error_text() const {
  char text[256] = {0};
  XGetErrorText(display_, error_code_, text, sizeof text - 1);
  return text;
}

Connection::Connection(Display* display) : display_(display) {
  XSetIOErrorExitHandler(display_, &Connection::on_connection_lost, this);
}

Connection::~Connection() { XCloseDisplay(display_); }

void Connection::on_connection_lost(Display*, void* self) {
  static_cast<Connection*>(self)->broken_.store(true, std::memory_order_release);
}

Result<std::unique_ptr<Connection>> Connection::open(const char* name) {
  install_error_handler();
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    const char* shown = name != nullptr ? name : std::getenv("DISPLAY");
    return CoreError::capture(std::string("não foi possível abrir o display X ") +
                              (shown != nullptr ? shown : "(DISPLAY vazio)"));
  }
  return std::unique_ptr<Connection>(new Connection(display));
}

unsigned long Connection::root() const { return DefaultRootWindow(display_); }

int Connection::screen() const { return DefaultScreen(display_); }

bool Connection::has_extension(const char* name) const {
  int opcode = 0, event = 0, error = 0;
  return XQueryExtension(display_, name, &opcode, &event, &error) == True;
}

}  // namespace vantoria_platform::x11
