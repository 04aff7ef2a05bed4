#include "support/window_driving.h"

#include <cstdio>
#include <memory>
#include <sstream>

#include "support/time_bound.h"

namespace vantoria_test {

std::string shell_output(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string find_window(const std::string& title) {
  const auto limit = hang_bound(std::chrono::seconds(10));
  return shell_output("timeout " + std::to_string(limit.count()) + " xdotool search --name '" + title +
                      "' 2>/dev/null | tail -n 1");
}

void save_root_screenshot(const std::filesystem::path& path) {
  shell_output("timeout 30 sh -c \"xwd -root -silent | convert xwd:- '" + path.string() + "'\"");
}

std::vector<RecordedLine> recorded_lines(const std::string& dump) {
  std::vector<RecordedLine> lines;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    RecordedLine item;
    char kind[32] = {};
    unsigned r = 0, g = 0, b = 0;
    if (std::sscanf(line.c_str(), "%31s rgb(%u,%u,%u) %f,%f %fx%f", kind, &r, &g, &b, &item.x, &item.y, &item.w,
                    &item.h) != 8) {
      continue;
    }
    item.kind = kind;
    item.text = line.substr(colon + 2);
    lines.push_back(std::move(item));
  }
  return lines;
}

}  // namespace vantoria_test
