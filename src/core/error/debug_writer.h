#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

namespace vantoria_core {

enum class DebugForm : uint8_t {
  OneLine,    // what log lines use
  MultiLine,  // every field, item or wrapped value on its own line, indented by four spaces
};

// Builds the diagnostic rendering of a value for the log: type and variant names, field names
// and values, mechanically from the declared structure. Never shown to users, never parsed.
//
//   w.begin_record("Ping"); w.field("seq"); w.number(1); w.end_record();  -> Ping { seq: 1 }
//
// A record with no fields renders as its name alone; an empty list as "[]".
class DebugWriter {
 public:
  explicit DebugWriter(DebugForm form = DebugForm::OneLine) : form_(form) {}

  void raw(std::string_view token) { out_ += token; }  // an already formatted value or name
  void number(uint64_t value);
  void signed_number(int64_t value);
  void boolean(bool value) { out_ += value ? "true" : "false"; }
  void text(std::string_view utf8);  // "..." with escapes
  void character(char32_t c);        // '.' with escapes
  void bytes(ByteView bytes);        // a list of decimal numbers

  void begin_record(std::string_view name);
  void field(std::string_view name);  // announces the next field; then write its value
  void end_record();

  void begin_tuple(std::string_view name);  // Name(value)
  void end_tuple();

  void begin_list();
  void item();  // announces the next item; then write it
  void end_list();

  // "None", or Some(...) around what the caller writes between the two calls.
  void none() { out_ += "None"; }
  void begin_some() { begin_tuple("Some"); }
  void end_some() { end_tuple(); }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  enum class Shape : uint8_t { Record, Tuple, List };
  struct Open {
    Shape shape;
    size_t entries;
  };

  void entry(std::string_view label);
  void close();
  void indent(size_t depth);

  DebugForm form_;
  std::string out_;
  std::vector<Open> open_;
};

// The escapes of the rendering: \" (texts) or \' (characters), \\, \t, \r, \n, \0, and \u{hex}
// for other control characters, combining marks and characters that do not print.
void append_escaped(std::string& out, char32_t c, char quote);

}  // namespace vantoria_core
