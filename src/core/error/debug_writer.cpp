#include "core/error/debug_writer.h"

#include <cstdio>
#include <iterator>

#include "core/wire/utf8.h"

namespace vantoria_core {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Combining marks that extend the previous character: shown escaped so that a log line never
// attaches them to the quote or the escape in front of them.
constexpr Range kCombining[] = {
    {0x0300, 0x036F},   {0x0483, 0x0489},   {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5},   {0x05C7, 0x05C7},   {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC},   {0x06DF, 0x06E4},   {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E},   {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200C, 0x200C},
    {0x20D0, 0x20FF},   {0x302A, 0x302F},   {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

// Format characters, separators other than the plain space, private use and noncharacters.
constexpr Range kNotPrintable[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},    {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x1680, 0x1680},    {0x180E, 0x180E},
    {0x2000, 0x200B},   {0x200D, 0x200F},   {0x2028, 0x202F},    {0x205F, 0x2064},
    {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},    {0xFDD0, 0xFDEF},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},    {0x110BD, 0x110BD},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xF0000, 0x10FFFF},
};

bool in(const Range* begin, const Range* end, char32_t c) {
  for (const Range* r = begin; r != end; ++r) {
    if (c >= r->first && c <= r->last) return true;
  }
  return false;
}

bool needs_unicode_escape(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c < 0x00A0) return false;
  if ((c & 0xFFFE) == 0xFFFE) return true;  // noncharacters at the end of every plane
  return in(std::begin(kCombining), std::end(kCombining), c) ||
         in(std::begin(kNotPrintable), std::end(kNotPrintable), c);
}

// Texts in the system are valid UTF-8; a byte that does not start a character counts as U+FFFD
// so the renderer stays total.
char32_t next_char(std::string_view s, size_t& i) {
  char32_t c = 0;
  const size_t length = wire::decode_utf8_char(
      ByteView(reinterpret_cast<const uint8_t*>(s.data()) + i, s.size() - i), c);
  if (length == 0) {
    ++i;
    return 0xFFFD;
  }
  i += length;
  return c;
}

}  // namespace

void append_escaped(std::string& out, char32_t c, char quote) {
  switch (c) {
    case U'\t':
      out += "\\t";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\0':
      out += "\\0";
      return;
    case U'\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  if (c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
    return;
  }
  if (needs_unicode_escape(c)) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
    out += buffer;
    return;
  }
  wire::append_utf8(out, c);
}

void DebugWriter::number(uint64_t value) { out_ += std::to_string(value); }
void DebugWriter::signed_number(int64_t value) { out_ += std::to_string(value); }

void DebugWriter::text(std::string_view utf8) {
  out_ += '"';
  for (size_t i = 0; i < utf8.size();) append_escaped(out_, next_char(utf8, i), '"');
  out_ += '"';
}

void DebugWriter::character(char32_t c) {
  out_ += '\'';
  append_escaped(out_, c, '\'');
  out_ += '\'';
}

void DebugWriter::bytes(ByteView bytes) {
  begin_list();
  for (uint8_t b : bytes) {
    item();
    number(b);
  }
  end_list();
}

void DebugWriter::indent(size_t depth) { out_.append(depth * 4, ' '); }

void DebugWriter::begin_record(std::string_view name) {
  out_ += name;
  open_.push_back({Shape::Record, 0});
}

void DebugWriter::begin_tuple(std::string_view name) {
  out_ += name;
  open_.push_back({Shape::Tuple, 0});
}

void DebugWriter::begin_list() { open_.push_back({Shape::List, 0}); }

void DebugWriter::field(std::string_view name) { entry(name); }
void DebugWriter::item() { entry({}); }

void DebugWriter::entry(std::string_view label) {
  Open& open = open_.back();
  if (open.entries == 0) {
    const bool multi = form_ == DebugForm::MultiLine;
    switch (open.shape) {
      case Shape::Record:
        out_ += multi ? " {\n" : " { ";
        break;
      case Shape::Tuple:
        out_ += multi ? "(\n" : "(";
        break;
      case Shape::List:
        out_ += multi ? "[\n" : "[";
        break;
    }
  } else {
    out_ += form_ == DebugForm::MultiLine ? ",\n" : ", ";
  }
  if (form_ == DebugForm::MultiLine) indent(open_.size());
  if (!label.empty()) {
    out_ += label;
    out_ += ": ";
  }
  ++open.entries;
}

void DebugWriter::close() {
  const Open open = open_.back();
  open_.pop_back();
  if (open.entries == 0) {
    if (open.shape == Shape::List) out_ += "[]";
    if (open.shape == Shape::Tuple) out_ += "()";
    return;  // a record without fields is its name alone
  }
  if (form_ == DebugForm::MultiLine) {
    out_ += ",\n";
    indent(open_.size());
  }
  switch (open.shape) {
    case Shape::Record:
      out_ += form_ == DebugForm::MultiLine ? "}" : " }";
      break;
    case Shape::Tuple:
      out_ += ")";
      break;
    case Shape::List:
      out_ += "]";
      break;
  }
}

void DebugWriter::end_record() { close(); }
void DebugWriter::end_tuple() { close(); }
void DebugWriter::end_list() { close(); }

}  // namespace vantoria_core
