#include "core/files/names.h"

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <optional>

#include "core/wire/utf8.h"

namespace vantoria_core::files {

namespace fs = std::filesystem;

namespace {

ByteView view_of(std::string_view text) {
  return ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string encode(const std::u32string& chars) {
  std::string out;
  for (char32_t c : chars) wire::append_utf8(out, c);
  return out;
}

bool is_forbidden(char32_t c) {
  switch (c) {
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
      return true;
    default:
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

void trim(std::u32string& text, const std::function<bool(char32_t)>& drop) {
  size_t start = 0;
  while (start < text.size() && drop(text[start])) ++start;
  size_t end = text.size();
  while (end > start && drop(text[end - 1])) --end;
  text = text.substr(start, end - start);
}

bool is_reserved_device(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0) &&
         upper[3] >= '1' && upper[3] <= '9';
}

// The longest prefix of `text` of at most `limit` bytes that ends on a character boundary.
std::string cut_to(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Any entry, a dangling link included: nothing this program creates may replace it, so a name
// that only looks free would make the final create or rename fail.
bool taken(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

struct NameParts {
  std::string stem;
  std::optional<std::string> extension;  // none: no dot; empty: a name ending in a dot
};

NameParts split_name(const std::string& name) {
  if (name.empty() || name == "..") return {name, std::nullopt};
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// "stem (tag).ext" (or "stem.ext" without a tag) with the stem cut so that the whole name plus
// `reserve` bytes fits.
std::string candidate(const NameParts& parts, const std::string& tag, size_t reserve) {
  std::string tail = tag.empty() ? "" : " (" + tag + ")";
  if (parts.extension) tail += "." + *parts.extension;
  const size_t room = kNameMax > reserve + tail.size() ? kNameMax - reserve - tail.size() : 1;
  std::string stem = cut_to(parts.stem, room);
  if (stem.empty()) stem = parts.stem.substr(0, 1);
  return stem + tail;
}

fs::path choose(const fs::path& dir, const std::string& name, size_t reserve,
                const std::function<bool(const fs::path&)>& is_free) {
  const NameParts parts = split_name(name);
  const fs::path first = dir / (name.size() + reserve <= kNameMax ? name : candidate(parts, "", reserve));
  if (is_free(first)) return first;
  for (int n = 2; n <= 9999; ++n) {
    const fs::path path = dir / candidate(parts, std::to_string(n), reserve);
    if (is_free(path)) return path;
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return dir / candidate(parts, std::to_string(nanos > 0 ? nanos : 0), reserve);
}

}  // namespace

std::u32string decode_lossy(std::string_view text) {
  std::u32string out;
  ByteView bytes = view_of(text);
  size_t at = 0;
  while (at < bytes.size()) {
    char32_t c = 0;
    size_t length = wire::decode_utf8_char(bytes.subspan(at), c);
    if (length == 0) {
      c = 0xFFFD;
      length = 1;
    }
    out.push_back(c);
    at += length;
  }
  return out;
}

std::string lossy_utf8(std::string_view bytes) { return encode(decode_lossy(bytes)); }

std::string sanitize_file_name(std::string_view name) {
  std::u32string chars = decode_lossy(name);
  const size_t slash = chars.find_last_of(U"/\\");
  if (slash != std::u32string::npos) chars = chars.substr(slash + 1);
  std::u32string kept;
  for (char32_t c : chars) {
    if (!is_forbidden(c)) kept.push_back(c);
  }
  // Until nothing changes: one round leaves "." from ". . ." and ".." from ". .. .".
  for (size_t before = kept.size() + 1; kept.size() != before;) {
    before = kept.size();
    trim(kept, is_white_space);
    trim(kept, [](char32_t c) { return c == U'.'; });
  }
  std::string result = kept.empty() ? std::string("arquivo") : encode(kept);
  if (is_reserved_device(std::string_view(result).substr(0, result.find('.')))) result = "_" + result;
  return cut_to(result, kNameMax);
}

fs::path unique_path(const fs::path& dir, const std::string& name, size_t reserve) {
  return choose(dir, name, reserve, [](const fs::path& path) { return !taken(path); });
}

fs::path unique_received_path(const fs::path& dir, const std::string& name) {
  return choose(dir, name, kPartSuffix.size(), [](const fs::path& path) {
    return !taken(path) && !taken(part_path_of(path));
  });
}

fs::path part_path_of(const fs::path& final_path) {
  fs::path part = final_path;
  part += std::string(kPartSuffix);
  return part;
}

}  // namespace vantoria_core::files
