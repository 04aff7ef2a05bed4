#include "core/log/filter.h"

#include <cstdlib>

namespace vantoria_core::log {

namespace {

constexpr std::string_view kSpaces = " \t\r\n";

std::string_view trim(std::string_view text) {
  size_t first = text.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kSpaces);
  return text.substr(first, last - first + 1);
}

std::optional<LevelFilter> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "off") return LevelFilter::Off;
  if (lower == "error") return LevelFilter::Error;
  if (lower == "warn") return LevelFilter::Warn;
  if (lower == "info") return LevelFilter::Info;
  if (lower == "debug") return LevelFilter::Debug;
  if (lower == "trace") return LevelFilter::Trace;
  return std::nullopt;
}

// Module paths and similar names: letters, digits, '_', ':', '-' and '.'.
bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  for (char c : target) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool Filter::enabled(Level level, std::string_view target) const {
  const TargetLevel* best = nullptr;
  for (const TargetLevel& t : targets) {
    if (target.substr(0, t.target.size()) != t.target) continue;
    if (!best || t.target.size() >= best->target.size()) best = &t;
  }
  LevelFilter max = best ? best->max : default_max.value_or(LevelFilter::Off);
  return static_cast<uint8_t>(level) <= static_cast<uint8_t>(max);
}

Filter Filter::defaults() {
  Filter filter;
  filter.default_max = LevelFilter::Info;
  return filter;
}

std::optional<Filter> parse_filter(std::string_view text) {
  Filter filter;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view directive = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (directive.empty()) continue;

    size_t equals = directive.find('=');
    if (equals == std::string_view::npos) {
      if (auto level = parse_level(directive)) {
        filter.default_max = *level;
      } else if (valid_target(directive)) {
        filter.targets.push_back({std::string(directive), LevelFilter::Trace});
      } else {
        return std::nullopt;
      }
      continue;
    }
    std::string_view target = trim(directive.substr(0, equals));
    auto level = parse_level(trim(directive.substr(equals + 1)));
    if (!valid_target(target) || !level) return std::nullopt;
    filter.targets.push_back({std::string(target), *level});
  }
  return filter;
}

Filter filter_from_env() {
  const char* value = std::getenv("VANTORIA_LOG");
  if (!value) return Filter::defaults();
  std::string_view text(value);
  if (trim(text).empty()) return Filter::defaults();
  // Text that is not UTF-8 never parses: targets are ASCII.
  return parse_filter(text).value_or(Filter::defaults());
}

}  // namespace vantoria_core::log
