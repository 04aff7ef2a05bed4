#pragma once

#include <cstdint>
#include <string>

namespace vantoria_platform::console {

// The instant (milliseconds since 1970-01-01 UTC) as the user's local short date and time
// without seconds, in the user's locale (LC_TIME) and time zone: "31/12/1969 21:00" in pt_BR
// under São Paulo time. Empty for 0 and for instants that cannot be shown.
std::string format_local_time(uint64_t unix_ms);

}  // namespace vantoria_platform::console
