#pragma once

#include <string_view>

namespace vantoria_app::cli {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace vantoria_app::cli

namespace vantoria_app::cli {

// `text` without white space at either end, white space in the Unicode sense (ASCII spaces and
// line breaks, no-break space, the other Unicode spaces). Invalid UTF-8 is left as it is.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace vantoria_app::cli
