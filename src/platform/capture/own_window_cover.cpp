#include "platform/capture/own_window_cover.h"

#include <algorithm>

#include "platform/window/capture_exclusion.h"
#include "platform/x11/xlib.h"

namespace vantoria_platform::x11 {

namespace {

constexpr int kMaxDepth = 16;  // parents walked up from one of our windows to its top level

// The pieces of `part` outside `cut`: the bands above and below it, then the pieces left and
// right of it beside it.
void split_around(const Box& part, const Box& cut, std::vector<Box>& out) {
  const Box overlap{std::max(part.left, cut.left), std::max(part.top, cut.top),
                    std::min(part.right, cut.right), std::min(part.bottom, cut.bottom)};
  if (overlap.empty()) {
    out.push_back(part);
    return;
  }
  const Box pieces[] = {{part.left, part.top, part.right, overlap.top},
                        {part.left, overlap.bottom, part.right, part.bottom},
                        {part.left, overlap.top, overlap.left, overlap.bottom},
                        {overlap.right, overlap.top, part.right, overlap.bottom}};
  for (const Box& piece : pieces) {
    if (!piece.empty()) out.push_back(piece);
  }
}

// The children of `window`, bottom to top, with its parent; none when the window is gone.
std::optional<std::vector<Window>> query_tree(Display* display, Window window, Window* parent) {
  ErrorTrap trap(display);
  Window root = 0, up = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &up, &children, &count) || trap.error_code() != 0) {
    return std::nullopt;
  }
  std::vector<Window> stack(children, children + count);
  if (children != nullptr) XFree(children);
  if (parent != nullptr) *parent = up;
  return stack;
}

}  // namespace

std::vector<Box> uncovered_parts(const Box& area, std::span<const Box> covers) {
  std::vector<Box> parts;
  if (!area.empty()) parts.push_back(area);
  std::vector<Box> next;
  for (const Box& cut : covers) {
    if (cut.empty()) continue;
    next.clear();
    for (const Box& part : parts) split_around(part, cut, next);
    parts.swap(next);
  }
  return parts;
}

OwnWindowCover::OwnWindowCover(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

OwnWindowCover::~OwnWindowCover() = default;

Result<std::unique_ptr<OwnWindowCover>> OwnWindowCover::open(const std::string& display_name) {
  auto connection = Connection::open(display_name.empty() ? nullptr : display_name.c_str());
  if (!connection) return std::move(connection).error();
  std::unique_ptr<OwnWindowCover> cover(new OwnWindowCover(std::move(*connection)));
  Display* display = cover->connection_->display();
  int event_base = 0, error_base = 0;
  cover->has_shape_ = XShapeQueryExtension(display, &event_base, &error_base) == True;
  const std::string selection = "_NET_WM_CM_S" + std::to_string(cover->connection_->screen());
  cover->compositor_selection_ = XInternAtom(display, selection.c_str(), False);
  XSelectInput(display, cover->connection_->root(), SubstructureNotifyMask);
  XSync(display, False);
  return cover;
}

std::optional<std::vector<Box>> OwnWindowCover::shown_parts(const std::vector<unsigned long>& own) {
  if (connection_->broken()) return std::nullopt;
  const bool changed = windows_changed() || own != own_;
  if (connection_->broken()) return std::nullopt;
  if (!changed && !stale_) return parts_;
  own_ = own;
  parts_ = read_shown_parts(own);
  if (connection_->broken()) return std::nullopt;
  stale_ = false;
  return parts_;
}

// Whether a top-level window changed since the last look. The round trip first: what the server
// did before it (the screen copy included) has then been told.
bool OwnWindowCover::windows_changed() {
  Display* display = connection_->display();
  XSync(display, False);
  bool changed = false;
  while (!connection_->broken() && XEventsQueued(display, QueuedAlready) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    changed = true;
  }
  return changed;
}

std::vector<Box> OwnWindowCover::read_shown_parts(const std::vector<unsigned long>& own) {
  Display* display = connection_->display();
  const std::optional<std::vector<Window>> stack = query_tree(display, connection_->root(), nullptr);
  if (!stack) return {};
  const bool compositing = compositing_manager_runs();
  // What each window covers, read once for all of ours and only above the lowest of them.
  std::vector<std::optional<std::vector<Box>>> covers(stack->size());
  std::vector<Box> shown;
  for (unsigned long window : own) {
    const std::optional<Box> box = own_box(window);
    if (!box) {
      window::forget_window(window);
      continue;
    }
    if (box->empty()) continue;
    const std::optional<unsigned long> top = top_level_of(window);
    // Not (or no longer) under the root: nothing known lies over it.
    const auto at = top ? std::find(stack->begin(), stack->end(), *top) : stack->end();
    std::vector<Box> above;
    for (size_t i = at == stack->end() ? stack->size() : size_t(at - stack->begin()) + 1; i < stack->size(); ++i) {
      if (!covers[i]) covers[i] = covering_boxes((*stack)[i], compositing);
      above.insert(above.end(), covers[i]->begin(), covers[i]->end());
    }
    const std::vector<Box> parts = uncovered_parts(*box, above);
    shown.insert(shown.end(), parts.begin(), parts.end());
  }
  return shown;
}

// The screen area a window paints over, by its bounding shape; none when it lets what lies
// under it show.
std::vector<Box> OwnWindowCover::covering_boxes(unsigned long window, bool compositing) {
  Display* display = connection_->display();
  ErrorTrap trap(display);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || trap.error_code() != 0) return {};
  if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) return {};
  if (compositing && attributes.depth == 32) return {};
  const int border = attributes.border_width;
  const Box outer{attributes.x, attributes.y, attributes.x + attributes.width + 2 * border,
                  attributes.y + attributes.height + 2 * border};
  if (!has_shape_) return {outer};
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
  if (trap.error_code() != 0) {
    if (rects != nullptr) XFree(rects);
    return {};
  }
  // Shape rectangles are relative to the window's origin, inside its border.
  const int x = attributes.x + border, y = attributes.y + border;
  std::vector<Box> boxes;
  for (int i = 0; i < count; ++i) {
    const XRectangle& r = rects[i];
    boxes.push_back({x + r.x, y + r.y, x + r.x + int(r.width), y + r.y + int(r.height)});
  }
  if (rects != nullptr) XFree(rects);
  return boxes;
}

// Where one of our windows lies on the screen, border included; empty when it is not shown,
// none when it no longer exists.
std::optional<Box> OwnWindowCover::own_box(unsigned long window) {
  Display* display = connection_->display();
  ErrorTrap trap(display);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || trap.error_code() != 0) return std::nullopt;
  if (attributes.map_state != IsViewable) return Box{};
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(display, window, connection_->root(), 0, 0, &x, &y, &child) ||
      trap.error_code() != 0) {
    return Box{};
  }
  const int border = attributes.border_width;
  return Box{x - border, y - border, x + attributes.width + border, y + attributes.height + border};
}

// The root's child that holds the window: itself, or the frame a window manager put it in.
std::optional<unsigned long> OwnWindowCover::top_level_of(unsigned long window) {
  Display* display = connection_->display();
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    Window parent = 0;
    if (!query_tree(display, window, &parent)) return std::nullopt;
    if (parent == connection_->root()) return window;
    if (parent == 0) return std::nullopt;
    window = parent;
  }
  return std::nullopt;
}

bool OwnWindowCover::compositing_manager_runs() {
  return XGetSelectionOwner(connection_->display(), compositor_selection_) != None;
}

}  // namespace vantoria_platform::x11
