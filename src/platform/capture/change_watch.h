#pragma once

#include <chrono>
#include <memory>

#include "core/screen/frame.h"
#include "platform/x11/connection.h"

namespace vantoria_platform::x11 {

enum class ChangeWait {
  Changed,      // something was drawn, or the pointer moved or changed shape
  Timeout,      // nothing changed within the wait
  SizeChanged,  // the screen has a new size: the grab image must be made again
  Woken,        // the wake-up descriptor became readable
  Lost,         // the connection to the server is gone
};

// Waits for changes of the screen: damage reports on the root window, the pointer's shape and
// position, and the root window's size. A new watch reports one change at once, so that the
// first picture goes out without waiting for the screen to change.
class ChangeWatch {
 public:
  // Needs the DAMAGE extension on the connection's server.
  static Result<std::unique_ptr<ChangeWatch>> create(Connection& connection);
  ~ChangeWatch();
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // Blocks up to `timeout`. `wake_fd` (or -1) ends the wait early when it becomes readable.
  ChangeWait wait(std::chrono::milliseconds timeout, int wake_fd = -1);
  // The next wait reports a change at once (after the grab image was made again).
  void report_change_next() { first_ = true; }
  // Where the screen was drawn on, as the server reported it, up to the last wait that said
  // Changed; none when that is not known (the first change, or a server without regions).
  const vantoria_core::screen::ChangedAreas& drawn_areas() const { return drawn_; }

 private:
  explicit ChangeWatch(Connection& connection);
  void read_events(bool& changed, bool& resized);
  bool pointer_moved();
  void take_damage(bool known);

  Connection& connection_;
  int damage_event_base_ = 0;
  int fixes_event_base_ = -1;
  unsigned long damage_ = 0;
  unsigned long parts_ = 0;  // XFixes region that receives the damage taken; 0 without regions
  vantoria_core::screen::ChangedAreas drawn_;
  int root_width_ = 0;
  int root_height_ = 0;
  int pointer_x_ = -1;
  int pointer_y_ = -1;
  bool first_ = true;
};

}  // namespace vantoria_platform::x11
