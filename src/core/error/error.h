#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

namespace vantoria_core {

// The platform's I/O error: an operating-system code with the system's message, or a message the
// program made itself (such as a deadline that ran out).
struct IoError {
  std::optional<int> os_code;  // errno value when the system reported the failure
  std::string message;         // own message; empty when os_code is set

  static IoError from_os(int code);
  static IoError from_error_code(const std::error_code& code);
  static IoError with_message(std::string message);
  static IoError last_os_error();  // from errno

  std::string display() const;
};

// The one error value of the protocol core and the platform layer. The variant is what callers
// test; the order is fixed (the diagnostic rendering lists it in this order).
struct CoreError {
  enum class Kind : uint8_t {
    Io,
    Malformed,
    FrameTooLarge,
    Crypto,
    BadPassword,
    Version,
    Closed,
    Server,
    ServerKeyMismatch,
    Unexpected,
    Capture,
    Input,
    P2p,
    Secrets,
    Files,
  };

  Kind kind = Kind::Malformed;
  IoError io;            // Io
  std::string text;      // Server, Capture, Input, P2p, Secrets, Files
  uint64_t length = 0;   // FrameTooLarge
  uint16_t local = 0;    // Version
  uint16_t remote = 0;   // Version

  static CoreError of(Kind k) {
    CoreError e;
    e.kind = k;
    return e;
  }
  static CoreError make_io(IoError error);
  static CoreError make_io(const std::error_code& code);
  static CoreError malformed() { return of(Kind::Malformed); }
  static CoreError frame_too_large(uint64_t length);
  static CoreError crypto() { return of(Kind::Crypto); }
  static CoreError bad_password() { return of(Kind::BadPassword); }
  static CoreError version(uint16_t local, uint16_t remote);
  static CoreError closed() { return of(Kind::Closed); }
  static CoreError server(std::string text) { return with_text(Kind::Server, std::move(text)); }
  static CoreError server_key_mismatch() { return of(Kind::ServerKeyMismatch); }
  static CoreError unexpected() { return of(Kind::Unexpected); }
  static CoreError capture(std::string text) { return with_text(Kind::Capture, std::move(text)); }
  static CoreError input(std::string text) { return with_text(Kind::Input, std::move(text)); }
  static CoreError p2p(std::string text) { return with_text(Kind::P2p, std::move(text)); }
  static CoreError secrets(std::string text) { return with_text(Kind::Secrets, std::move(text)); }
  static CoreError files(std::string text) { return with_text(Kind::Files, std::move(text)); }
  static CoreError with_text(Kind kind, std::string text);

  bool is(Kind k) const { return kind == k; }
};

bool operator==(const IoError& a, const IoError& b);
bool operator==(const CoreError& a, const CoreError& b);

// The user-facing Portuguese text.
std::string core_error_display(const CoreError& error);
// The cause: the inner I/O error for Io, nothing for every other variant.
std::optional<IoError> core_error_source(const CoreError& error);
// Shown by the test framework and the diagnostic logs.
std::string core_error_kind_name(CoreError::Kind kind);

class DebugWriter;
enum class DebugForm : uint8_t;

// The diagnostic rendering for logs: "Malformed", "Version { local: 1, remote: 2 }",
// "P2p(\"...\")", "Io(Os { code: 2, message: \"...\" })"; an absent error is "None".
std::string core_error_debug(const CoreError& error);
std::string core_error_debug(const CoreError& error, DebugForm form);
std::string core_error_debug(const std::optional<CoreError>& error);
std::string core_error_debug(const std::optional<CoreError>& error, DebugForm form);
void write_debug(DebugWriter& w, const CoreError& error);
void write_debug(DebugWriter& w, const IoError& error);

// Test failures show the display text.
void PrintTo(const CoreError& error, std::ostream* os);

}  // namespace vantoria_core
