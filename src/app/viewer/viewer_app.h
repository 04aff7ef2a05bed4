#pragma once
// The support window's state, used on the GUI thread only, and the operations that start and end
// its sessions. The drawing lives in viewer_window.cpp; everything here works without a window.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "app/call_ui/conversation_panel.h"
#include "app/config/host_config.h"
#include "app/technician/call_link.h"
#include "app/technician/connect.h"
#include "app/technician/session_command.h"
#include "app/technician/viewer_shared.h"
#include "app/viewer/remote_input.h"
#include "app/viewer/screen_texture.h"
#include "app/viewer/viewer_texts.h"
#include "app/viewer_files/file_actions.h"
#include "core/id/device_id.h"

namespace vantoria_app::viewer {

// The connection the window shows.
struct StoredTarget {
  std::string server;
  std::optional<config::ServerKey> server_key;
  bool no_p2p = false;
  vantoria_core::id::DeviceId device_id;
  std::string password;
  technician::CallHandle call_state;
};

// What the window asks of its native window after a frame.
struct WindowRequests {
  std::optional<std::pair<float, float>> inner_size;  // points
  bool close = false;
};

// Tells the window's owner when the session task it started has returned.
struct SessionRun;

// The wrong passwords this window sent a device in a row, and when the last was refused: the
// client then waits before it takes another attempt, and the relay calls it busy meanwhile.
struct RefusedPasswords {
  std::mutex lock;
  std::optional<vantoria_core::id::DeviceId> device;
  uint32_t count = 0;
  std::chrono::steady_clock::time_point last;
};

using technician::ViewerShared;
using technician::ViewerSharedHandle;

// One connection attempt as the window starts it; tests put a scripted one in its place.
using ConnectTask = std::function<asio::awaitable<vantoria_core::AppResult<void>>(technician::ConnectParams)>;

inline constexpr std::chrono::seconds kWindowPingInterval{2};

struct ViewerApp {
  asio::any_io_executor runtime;
  config::ConnectConfig connect_config;
  ViewerSharedHandle shared;
  technician::CallHandle call_state;  // null until the call engine is part of the build
  ConnectTask connect_task;           // technician_connect unless a test replaced it

  // Connect form.
  std::string id_input;
  std::string password_input;
  std::optional<std::string> connect_error;
  bool focus_id_input = true;
  bool focus_password_input = false;

  std::optional<StoredTarget> stored_target;
  std::optional<technician::CommandSender> command_sender;
  std::shared_ptr<SessionRun> running;  // the newest session task
  std::shared_ptr<RefusedPasswords> refused = std::make_shared<RefusedPasswords>();

  std::unique_ptr<ScreenTextureSink> screen_texture;  // "tela-remota"
  TextureSize texture_size;
  RateMeter rates;
  InputForwardState input;
  DrawnImage drawn_image;  // where this frame drew the picture
  bool close_sent = false;
  bool files_open = false;
  bool conversation_open = false;
  float conversation_width = 330;
  call_ui::ConversationPanelState call_ui;  // its camera textures belong to this window
  uint64_t last_unread = 0;
  viewer_files::FilesWindow files;  // the file manager and its requests
  std::optional<ViewerNotice> viewer_notice;
  WindowRequests window_requests;

  ViewerApp(asio::any_io_executor runtime, config::ConnectConfig config, ViewerSharedHandle shared);
  // Ends the running session as closing the window does, and gives it a moment to say Bye.
  ~ViewerApp();
  ViewerApp(const ViewerApp&) = delete;
  ViewerApp& operator=(const ViewerApp&) = delete;
};

// Stores the target, asks for a 1280 x 800 window and starts the session.
void begin_connect(ViewerApp& app, vantoria_core::id::DeviceId id, std::string password);
// A new session task for the stored target, with a fresh command queue; nothing without one.
void start_viewer_session(ViewerApp& app);
// Asks the running session to end, once per session.
void close_session(ViewerApp& app);
// Offers the event to the session without waiting; dropped when it cannot be queued.
void send_input(ViewerApp& app, vantoria_core::wire::InputEvent event);
// Offers a command to the session without waiting; dropped when it cannot be queued.
void offer_command(ViewerApp& app, technician::SessionCommand command);
// "Outro dispositivo": back to the connect form with the ID kept.
void return_to_connect_form(ViewerApp& app);
// "Reconectar": the client shows a new password after a refusal or an end, so the form comes
// back with this device's ID and the caret in the empty password field.
void reconnect_form(ViewerApp& app);

// One session from connect to end, reported through the shared record.
asio::awaitable<void> viewer_session_task(ConnectTask connect, technician::ConnectParams params,
                                          ViewerSharedHandle shared, std::shared_ptr<SessionRun> run,
                                          std::shared_ptr<RefusedPasswords> refused);

// Waits until the newest session task has returned, at most `limit`; true when it has.
bool wait_session_ended(const ViewerApp& app, std::chrono::milliseconds limit);

}  // namespace vantoria_app::viewer
