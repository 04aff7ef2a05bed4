#include "platform/capture/change_watch.h"

#include <poll.h>

#include <algorithm>

#include "platform/x11/xlib.h"

namespace vantoria_platform::x11 {

namespace {
// How often the pointer position is looked at while nothing else happens: the server sends no
// event for a pointer that only moves.
constexpr std::chrono::milliseconds kPointerLook{40};
}  // namespace

ChangeWatch::ChangeWatch(Connection& connection) : connection_(connection) {}

ChangeWatch::~ChangeWatch() {
  if (connection_.broken()) return;
  if (damage_ != 0) XDamageDestroy(connection_.display(), damage_);
  if (parts_ != 0) XFixesDestroyRegion(connection_.display(), parts_);
  XSync(connection_.display(), False);
}

Result<std::unique_ptr<ChangeWatch>> ChangeWatch::create(Connection& connection) {
  Display* display = connection.display();
  std::unique_ptr<ChangeWatch> watch(new ChangeWatch(connection));
  int error_base = 0;
  int major = 1, minor = 1;
  if (!XDamageQueryExtension(display, &watch->damage_event_base_, &error_base) ||
      !XDamageQueryVersion(display, &major, &minor)) {
    return CoreError::capture("o servidor X não oferece DAMAGE");
  }
  int fixes_event_base = 0, fixes_error_base = 0;
  if (XFixesQueryExtension(display, &fixes_event_base, &fixes_error_base)) {
    int fixes_major = 4, fixes_minor = 0;
    XFixesQueryVersion(display, &fixes_major, &fixes_minor);
    if (fixes_major >= 2) {
      watch->fixes_event_base_ = fixes_event_base;
      XFixesSelectCursorInput(display, connection.root(), XFixesDisplayCursorNotifyMask);
      watch->parts_ = XFixesCreateRegion(display, nullptr, 0);
    }
  }
  ErrorTrap trap(display);
  XWindowAttributes root{};
  XGetWindowAttributes(display, connection.root(), &root);
  watch->root_width_ = root.width;
  watch->root_height_ = root.height;
  XSelectInput(display, connection.root(), root.your_event_mask | StructureNotifyMask);
  watch->damage_ = XDamageCreate(display, connection.root(), XDamageReportNonEmpty);
  if (trap.failed_after_sync()) {
    return CoreError::capture("XDamageCreate falhou: " + trap.error_text());
  }
  return watch;
}

void ChangeWatch::read_events(bool& changed, bool& resized) {
  Display* display = connection_.display();
  while (!connection_.broken() && XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == damage_event_base_ + XDamageNotify) {
      changed = true;
    } else if (fixes_event_base_ >= 0 && event.type == fixes_event_base_ + XFixesCursorNotify) {
      changed = true;
    } else if (event.type == ConfigureNotify && event.xconfigure.window == connection_.root()) {
      if (event.xconfigure.width != root_width_ || event.xconfigure.height != root_height_) {
        root_width_ = event.xconfigure.width;
        root_height_ = event.xconfigure.height;
        resized = true;
      }
    }
  }
}

bool ChangeWatch::pointer_moved() {
  Window root = 0, child = 0;
  int x = 0, y = 0, window_x = 0, window_y = 0;
  unsigned mask = 0;
  if (!XQueryPointer(connection_.display(), connection_.root(), &root, &child, &x, &y, &window_x,
                     &window_y, &mask)) {
    return false;
  }
  const bool moved = x != pointer_x_ || y != pointer_y_;
  pointer_x_ = x;
  pointer_y_ = y;
  return moved;
}

// Re-arms the damage before the caller grabs, so that drawing during the grab is reported again,
// and keeps where it was drawn.
void ChangeWatch::take_damage(bool known) {
  Display* display = connection_.display();
  if (parts_ == 0) {
    XDamageSubtract(display, damage_, None, None);
    XFlush(display);
    drawn_.reset();
    return;
  }
  XDamageSubtract(display, damage_, None, parts_);
  int count = 0;
  XRectangle* rects = XFixesFetchRegion(display, parts_, &count);
  if (rects == nullptr && count != 0) {
    drawn_.reset();
    return;
  }
  if (!known) {
    drawn_.reset();
  } else {
    drawn_.emplace();
    for (int i = 0; i < count; ++i) {
      const XRectangle& r = rects[i];
      if (r.width == 0 || r.height == 0) continue;
      // Parts left of or above the screen are cut off.
      const int64_t x = std::max<int64_t>(r.x, 0), y = std::max<int64_t>(r.y, 0);
      const int64_t right = int64_t(r.x) + r.width, bottom = int64_t(r.y) + r.height;
      if (right <= x || bottom <= y) continue;
      drawn_->push_back({uint32_t(x), uint32_t(y), uint32_t(right - x), uint32_t(bottom - y)});
    }
  }
  if (rects != nullptr) XFree(rects);
}

ChangeWait ChangeWatch::wait(std::chrono::milliseconds timeout, int wake_fd) {
  using Clock = std::chrono::steady_clock;
  Display* display = connection_.display();
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const bool first = std::exchange(first_, false);
    bool changed = first;
    bool resized = false;
    read_events(changed, resized);
    if (connection_.broken()) return ChangeWait::Lost;
    if (resized) return ChangeWait::SizeChanged;
    if (pointer_moved()) changed = true;
    if (connection_.broken()) return ChangeWait::Lost;
    if (changed) {
      take_damage(!first);
      return ChangeWait::Changed;
    }
    const auto now = Clock::now();
    if (now >= deadline) return ChangeWait::Timeout;
    // Events that came in with a reply are already read: look at them before sleeping.
    if (XEventsQueued(display, QueuedAlready) > 0) continue;
    const auto slice = std::min<Clock::duration>(deadline - now, kPointerLook);
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int count = wake_fd >= 0 ? 2 : 1;
    const int slice_ms =
        int(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
    if (poll(fds, count, slice_ms) > 0 && count == 2 && (fds[1].revents & POLLIN) != 0) {
      return ChangeWait::Woken;
    }
  }
}

}  // namespace vantoria_platform::x11
