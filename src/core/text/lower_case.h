#pragma once
// Full Unicode lower-casing that does not depend on the process's locale, for ordering and
// filtering names the same way on every machine.

#include <string>
#include <string_view>

namespace vantoria_core::text {

// `utf8` with every character replaced by its full lower-case mapping (the root locale's: "Ä" →
// "ä", "ẞ" → "ß", "İ" → "i̇", a final "Σ" → "ς"). Bytes of an invalid UTF-8 sequence are kept as
// they are, only their ASCII letters lowered.
std::string lower_case(std::string_view utf8);

}  // namespace vantoria_core::text
