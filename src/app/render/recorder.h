#pragma once
// What a window drew as text, per frame: every text, button and coloured label drawn through the
// helpers of ui.h is kept as (text, colour, rectangle, font), so tests assert the Portuguese texts
// and their colours without reading pixels.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/render/fonts.h"

namespace vantoria_app::render {

struct UiColor {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 255;
  bool operator==(const UiColor&) const = default;
};

enum class RecordedKind : uint8_t { Text, Button, Checkbox, Selectable, Link, Input, Image };
std::string_view recorded_kind_name(RecordedKind kind);

struct UiRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool contains(float px, float py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
};

struct RecordedItem {
  RecordedKind kind = RecordedKind::Text;
  std::string text;
  UiColor color;
  UiRect rect;  // in points, window coordinates
  FontSpec font;
  bool enabled = true;  // false for a disabled button
  bool checked = false;  // checkboxes
};

using RecordedFrame = std::vector<RecordedItem>;

class TextRecorder {
 public:
  void set_enabled(bool enabled) { enabled_ = enabled; }
  bool enabled() const { return enabled_; }

  // Runner side.
  void begin_frame();
  void end_frame();
  void record(RecordedItem item);

  // The items of the last finished frame, in drawing order; and how many frames were finished.
  const RecordedFrame& last_frame() const { return last_; }
  uint64_t frames() const { return frames_; }

  // The first item of the last frame whose text equals / contains `text`.
  const RecordedItem* find(std::string_view text) const;
  const RecordedItem* find_containing(std::string_view text) const;

  // One line per item: kind, text, colour, rectangle, font. For a whole-program test's dump.
  std::string frame_text() const;

 private:
  bool enabled_ = false;
  RecordedFrame current_;
  RecordedFrame last_;
  uint64_t frames_ = 0;
};

}  // namespace vantoria_app::render
