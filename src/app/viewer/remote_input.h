#pragma once
// The technician's mouse and keyboard over the remote picture, turned into remote input events.
// Pure: the window hands in one frame's events and its own between-frame state.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/render/events.h"
#include "core/wire/message.h"

namespace vantoria_app::viewer {

struct GuiPoint {
  float x = 0;
  float y = 0;
};

// Where the remote picture was drawn this frame; `drawn` is false at the start of each frame.
struct DrawnImage {
  bool drawn = false;
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  float scale = 1;  // points per remote pixel
};

// What forwarding keeps between frames; cleared for every new session.
struct InputForwardState {
  std::optional<std::pair<uint32_t, uint32_t>> last_pointer;  // last MouseMove sent
  bool button_held = false;
};

struct InputFrame {
  render::UiEvents events;  // in the order the window received them
  std::optional<GuiPoint> pointer;  // latest pointer position
  bool window_focused = false;
  bool widget_focused = false;  // a text field of the window holds the keyboard
  DrawnImage image;
  uint32_t texture_width = 0;
  uint32_t texture_height = 0;
};

// Input goes to the client only in a frame that shows the remote picture it drew, while the
// client allows control and the session was not asked to close.
bool remote_input_enabled(bool files_open, bool image_drawn, std::optional<bool> control_allowed,
                          bool close_sent);

// The remote events of one frame, in order.
std::vector<vantoria_core::wire::InputEvent> map_remote_input(const InputFrame& frame,
                                                              InputForwardState& state);

// One position in points to remote pixels, clamped to the screen.
std::pair<uint32_t, uint32_t> to_remote_pixel(const DrawnImage& image, GuiPoint pos, uint32_t width,
                                              uint32_t height);

// A wheel delta in remote notches (points / 40, lines as they are, pages * 10).
vantoria_core::wire::MouseWheel wheel_notches(const render::ScrollEvent& wheel);

}  // namespace vantoria_app::viewer
