#include <ostream>

#include "core/error/debug_writer.h"
#include "core/error/error.h"

namespace vantoria_core {

void write_debug(DebugWriter& w, const IoError& error) {
  if (error.os_code) {
    // The system's message, as the user-facing text shows it, without the code suffix.
    const std::string shown = IoError::from_os(*error.os_code).display();
    const std::string message = shown.substr(0, shown.rfind(" (os error "));
    w.begin_record("Os");
    w.field("code");
    w.signed_number(*error.os_code);
    w.field("message");
    w.text(message);
    w.end_record();
  } else {
    w.begin_record("Custom");
    w.field("message");
    w.text(error.message);
    w.end_record();
  }
}

void write_debug(DebugWriter& w, const CoreError& error) {
  using K = CoreError::Kind;
  const std::string name = core_error_kind_name(error.kind);
  switch (error.kind) {
    case K::Io:
      w.begin_tuple(name);
      w.item();
      write_debug(w, error.io);
      w.end_tuple();
      return;
    case K::FrameTooLarge:
      w.begin_tuple(name);
      w.item();
      w.number(error.length);
      w.end_tuple();
      return;
    case K::Version:
      w.begin_record(name);
      w.field("local");
      w.number(error.local);
      w.field("remote");
      w.number(error.remote);
      w.end_record();
      return;
    case K::Server:
    case K::Capture:
    case K::Input:
    case K::P2p:
    case K::Secrets:
    case K::Files:
      w.begin_tuple(name);
      w.item();
      w.text(error.text);
      w.end_tuple();
      return;
    default:
      w.raw(name);
      return;
  }
}

std::string core_error_debug(const CoreError& error, DebugForm form) {
  DebugWriter w(form);
  write_debug(w, error);
  return w.take();
}

std::string core_error_debug(const CoreError& error) {
  return core_error_debug(error, DebugForm::OneLine);
}

std::string core_error_debug(const std::optional<CoreError>& error, DebugForm form) {
  DebugWriter w(form);
  if (!error) {
    w.none();
  } else {
    w.begin_some();
    w.item();
    write_debug(w, *error);
    w.end_some();
  }
  return w.take();
}

std::string core_error_debug(const std::optional<CoreError>& error) {
  return core_error_debug(error, DebugForm::OneLine);
}

void PrintTo(const CoreError& error, std::ostream* os) {
  *os << core_error_kind_name(error.kind) << ": " << core_error_display(error);
}

}  // namespace vantoria_core
