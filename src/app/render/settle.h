#pragma once
// When a window tree may go back to sleep. After input or a repaint request the runner keeps
// drawing until two frames in a row draw the same thing and no ImGui window is waiting for the
// frame in which it first shows (a popup, a menu or a tooltip is measured hidden for one frame),
// so what needs a later frame never waits for the next mouse move. Bounded: an animation does
// not keep an idle window drawing, though a window being measured always gets its next frame.
// Internal to the runner.

#include <cstdint>
#include <optional>

struct ImDrawData;

namespace vantoria_app::render {

// What woke the tree, and so how long it may draw before it sleeps, settled or not.
enum class WakeKind : uint8_t {
  // Input: ImGui takes a few frames to settle hover, scrolling and a press and its release that
  // came together (they reach it a frame apart, so at least two frames). Content still changing
  // after kMaxFramesAfterInput frames is an animation.
  Input,
  // A repaint request (a worker's result): a frame that changed gets one more to settle the
  // layout taken from it; more would be an animation the window did not ask for.
  Request,
  // A timer's frame (the player's next picture, a clock's second): one frame, as the window's
  // own timing asks; its next comes by itself.
  Tick,
};
inline constexpr int kMaxFramesAfterInput = 6;
inline constexpr int kMaxFramesAfterRequest = 2;
// Whatever woke it, a burst ends after this many frames, even with a window still being measured.
inline constexpr int kMaxSettleFrames = 30;

// What one frame of the tree drew, over all its windows.
struct FramePrint {
  uint64_t hash = 0;
  bool measuring = false;  // some window was drawn hidden, to be shown in the next frame

  // Adds one window's frame: its draw data, and its ImGui context (the current one).
  void add_current_window(const ImDrawData& data);
};

// A cheap fingerprint of everything the engine draws from `data`.
uint64_t draw_data_fingerprint(const ImDrawData& data);
// Whether the current ImGui context has a window hidden for this frame only, to be measured.
bool imgui_window_measuring();

class SettleTracker {
 public:
  // Starts a new burst, keeping what is left of the one it interrupts.
  void wake(WakeKind kind);
  bool drawing() const { return drawing_; }
  void frame_drawn(const FramePrint& print);

 private:
  bool drawing_ = false;
  int drawn_ = 0;  // in this burst
  int min_frames_ = 0;
  int max_frames_ = 0;
  std::optional<uint64_t> last_;  // the last frame drawn, kept while asleep
};

}  // namespace vantoria_app::render
