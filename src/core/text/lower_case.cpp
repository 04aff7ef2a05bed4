#include "core/text/lower_case.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <vector>

namespace vantoria_core::text {

namespace {

std::string ascii_lower(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool is_ascii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string lower_case(std::string_view utf8) {
  if (is_ascii(utf8)) return ascii_lower(utf8);
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  u_strFromUTF8(nullptr, 0, &units, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return ascii_lower(utf8);
  std::vector<UChar> source(static_cast<size_t>(units) + 1);
  status = U_ZERO_ERROR;
  u_strFromUTF8(source.data(), units + 1, nullptr, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) return ascii_lower(utf8);

  // A lower-case mapping grows a text by at most three units per unit.
  std::vector<UChar> lowered(static_cast<size_t>(units) * 3 + 1);
  status = U_ZERO_ERROR;
  const int32_t lowered_units = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), source.data(),
                                             units, "", &status);
  if (U_FAILURE(status)) return ascii_lower(utf8);

  std::string out(static_cast<size_t>(lowered_units) * 3, '\0');
  int32_t bytes = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &bytes, lowered.data(), lowered_units, &status);
  if (U_FAILURE(status)) return ascii_lower(utf8);
  out.resize(static_cast<size_t>(bytes));
  return out;
}

}  // namespace vantoria_core::text
