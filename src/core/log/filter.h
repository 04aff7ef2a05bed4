#pragma once
// Which log events are written: a default level and per-target levels, read from VANTORIA_LOG.
//
// Syntax: directives separated by commas, each `level`, `target=level` or `target` (which means
// trace). Levels: off, error, warn, info, debug, trace (any case). A target matches every event
// target it is a prefix of (`vantoria_app` covers `vantoria_app::host`); the longest matching
// target decides, and events no target matches follow the bare level, or are off without one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoria_core::log {

enum class Level : uint8_t { Error = 1, Warn, Info, Debug, Trace };

// The most verbose level let through; Off lets nothing through.
enum class LevelFilter : uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

struct TargetLevel {
  std::string target;
  LevelFilter max = LevelFilter::Trace;
};

struct Filter {
  std::optional<LevelFilter> default_max;  // the bare level; absent: off
  std::vector<TargetLevel> targets;

  bool enabled(Level level, std::string_view target) const;

  // Level info for every target.
  static Filter defaults();
};

// The filter of the given directives; nullopt when any directive does not parse.
std::optional<Filter> parse_filter(std::string_view text);

// The filter of VANTORIA_LOG when it is set, not blank and parses; else defaults().
Filter filter_from_env();

}  // namespace vantoria_core::log
