#pragma once
// The support window: its application for the runner and its frame.

#include <memory>

#include "app/render/window_app.h"
#include "app/viewer/viewer_app.h"

namespace vantoria_app::viewer {

// One frame of the support window: the connect form, or the session's status line, remote
// picture and input.
void viewer_window_update(ViewerApp& app, render::GuiContext& gui, render::Frame& frame);

// The window's texture "tela-remota" as the picture's sink.
std::unique_ptr<ScreenTextureSink> make_gui_screen_texture(render::GuiContext& gui);

// Letters and digits of a key event as the user's keyboard layout names the key.
void apply_keyboard_layout(render::UiEvents& events);

class ViewerWindowApp final : public render::WindowApp {
 public:
  explicit ViewerWindowApp(std::unique_ptr<ViewerApp> app) : app_(std::move(app)) {}
  void draw_frame(render::GuiContext& gui, render::Frame& frame) override { viewer_window_update(*app_, gui, frame); }
  ViewerApp& app() { return *app_; }

 private:
  std::unique_ptr<ViewerApp> app_;
};

// The support window's application as its creator builds it: the shared record learns how to
// repaint the window, and with a target the connection starts before the first frame.
std::unique_ptr<render::WindowApp> make_viewer_window_app(render::GuiContext& gui, asio::any_io_executor runtime,
                                                          config::ConnectConfig connect_config,
                                                          std::optional<config::ConnectTarget> target,
                                                          ViewerSharedHandle shared);

}  // namespace vantoria_app::viewer
