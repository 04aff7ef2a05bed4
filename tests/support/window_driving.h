#pragma once
// What the whole-program window tests share: shell commands for xdotool and screenshots, and the
// items of a window's text recorder dump (VANTORIA_UI_RECORD).

#include <filesystem>
#include <string>
#include <vector>

namespace vantoria_test {

// Standard output of a shell command, trailing blanks and newlines trimmed; empty on failure.
std::string shell_output(const std::string& command);

// The X id of the newest window whose title matches `title` (xdotool, at most 10 s); empty if none.
std::string find_window(const std::string& title);

// The whole screen of this test's display as a PNG (xwd and convert).
void save_root_screenshot(const std::filesystem::path& path);

// One line of the recorder's dump: "kind rgb(r,g,b) x,y wxh font: text".
struct RecordedLine {
  std::string kind;
  float x = 0, y = 0, w = 0, h = 0;
  std::string text;
  float cx() const { return x + w / 2; }
  float cy() const { return y + h / 2; }
};

std::vector<RecordedLine> recorded_lines(const std::string& dump);

}  // namespace vantoria_test
