#include "platform/console/local_time.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <ctime>
#include <limits>

namespace vantoria_platform::console {
namespace {

// The locale's time format with the seconds taken out: "%T" becomes "%H:%M", "%r" becomes
// "%I:%M %p", and a ":%S" or ".%S" is dropped.
std::string without_seconds(std::string format) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      const char conversion = format[i + 1];
      if (conversion == 'T') { out += "%H:%M"; ++i; continue; }
      if (conversion == 'r') { out += "%I:%M %p"; ++i; continue; }
      if (conversion == 'S') {
        if (!out.empty() && (out.back() == ':' || out.back() == '.')) out.pop_back();
        ++i;
        continue;
      }
      out += format[i];
      out += conversion;
      ++i;
      continue;
    }
    out += format[i];
  }
  // A trailing space left by a removed field would show.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

class UserTimeLocale {
 public:
  UserTimeLocale() {
    locale_ = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (!locale_) locale_ = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  }
  UserTimeLocale(const UserTimeLocale&) = delete;
  UserTimeLocale& operator=(const UserTimeLocale&) = delete;
  ~UserTimeLocale() {
    if (locale_) freelocale(locale_);
  }
  locale_t get() const { return locale_; }

 private:
  locale_t locale_ = static_cast<locale_t>(0);
};

}  // namespace

std::string format_local_time(uint64_t unix_ms) {
  if (unix_ms == 0) return {};
  // The same limit as a signed 64-bit count of 100 ns since 1601 (about the year 30828).
  constexpr uint64_t kEpochOffsetMs = 11'644'473'600'000ull;
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / 10'000;
  if (unix_ms > kLimit - kEpochOffsetMs) return {};

  const time_t seconds = static_cast<time_t>(unix_ms / 1000);
  tzset();
  tm local{};
  if (!localtime_r(&seconds, &local)) return {};

  UserTimeLocale locale;
  if (!locale.get()) return {};
  const std::string format =
      std::string(nl_langinfo_l(D_FMT, locale.get())) + " " + without_seconds(nl_langinfo_l(T_FMT, locale.get()));
  char buffer[128];
  const size_t length = strftime_l(buffer, sizeof buffer, format.c_str(), &local, locale.get());
  if (length == 0) return {};
  return std::string(buffer, length);
}

}  // namespace vantoria_platform::console
