#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/x11/connection.h"

namespace vantoria_platform::x11 {

// A rectangle of the screen by its edges: columns [left, right), rows [top, bottom).
struct Box {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool empty() const { return left >= right || top >= bottom; }
  bool operator==(const Box&) const = default;
};

// The parts of `area` that none of `covers` overlaps, as rectangles that do not overlap.
std::vector<Box> uncovered_parts(const Box& area, std::span<const Box> covers);

// Where our own windows show on the screen: the parts of each that no window stacked above it
// covers. The root window's children are stacked bottom to top; a window covers with its shape,
// and not at all when it is unmapped, input-only, or may be see-through (32-bit under a
// compositing manager). The stacking is read again only after some window was created, mapped,
// unmapped, moved, restacked, reparented or destroyed, or when our own windows are others: a
// connection of its own hears of those changes. One thread uses it.
class OwnWindowCover {
 public:
  // `display_name` empty means $DISPLAY.
  static Result<std::unique_ptr<OwnWindowCover>> open(const std::string& display_name);
  ~OwnWindowCover();
  OwnWindowCover(const OwnWindowCover&) = delete;
  OwnWindowCover& operator=(const OwnWindowCover&) = delete;

  // Where the `own` windows show now; none once the server is gone. Call it after copying the
  // screen: the changes made before the copy are known by then. A window of ours that no longer
  // exists is forgotten (its number may come back as another program's).
  std::optional<std::vector<Box>> shown_parts(const std::vector<unsigned long>& own);

 private:
  explicit OwnWindowCover(std::unique_ptr<Connection> connection);
  bool windows_changed();
  std::vector<Box> read_shown_parts(const std::vector<unsigned long>& own);
  std::vector<Box> covering_boxes(unsigned long window, bool compositing);
  std::optional<Box> own_box(unsigned long window);
  std::optional<unsigned long> top_level_of(unsigned long window);
  bool compositing_manager_runs();

  std::unique_ptr<Connection> connection_;
  bool has_shape_ = false;
  unsigned long compositor_selection_ = 0;  // the atom whose owner is the compositing manager
  std::vector<unsigned long> own_;          // as of the last reading
  std::vector<Box> parts_;
  bool stale_ = true;
};

}  // namespace vantoria_platform::x11
