#pragma once
// Every time limit in the tests bounds a hang; none is a speed check. A loaded machine or an
// instrumented build only stretches them: VANTORIA_TEST_TIME_SCALE (at least 1, set for the
// sanitizer builds) multiplies them all.

#include <chrono>
#include <cstdlib>

namespace vantoria_test {

inline double time_scale() {
  static const double scale = [] {
    const char* text = std::getenv("VANTORIA_TEST_TIME_SCALE");
    const double value = text ? std::atof(text) : 1.0;
    return value > 1.0 ? value : 1.0;
  }();
  return scale;
}

// `limit` stretched by the time scale.
template <typename Rep, typename Period>
std::chrono::duration<Rep, Period> hang_bound(std::chrono::duration<Rep, Period> limit) {
  return std::chrono::duration_cast<std::chrono::duration<Rep, Period>>(limit * time_scale());
}

}  // namespace vantoria_test
