#pragma once
// The client window's state and frame: the machine's ID and password, the host task's status,
// the remote-control permission, unattended access, the latest transfers, the session card and
// the conversation window, which is kept out of the captured screen before it is ever shown.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/call/call_state.h"
#include "app/call_ui/conversation_panel.h"
#include "app/config/host_status.h"
#include "app/host_ui/call_prompt.h"
#include "app/host_ui/conversation_window.h"
#include "app/host_ui/status_follow.h"
#include "app/render/window_app.h"
#include "app/settings/device_config.h"
#include "core/error/chain.h"
#include "core/id/device_id.h"
#include "core/sync/oneshot.h"
#include "core/sync/queue.h"
#include "core/sync/watch.h"
#include "core/transfer/table.h"
#include "platform/vault/secret_store.h"
#include "platform/window/capture_exclusion.h"

namespace vantoria_app::host_ui {

using config::HostCommand;
using config::HostStatus;

// The one message line of the main panel: green when ok, red otherwise. Replaced, never cleared.
struct ClientNotice {
  bool ok = false;
  std::string text;
  bool operator==(const ClientNotice&) const = default;
};

// What an unattended-access worker sends back, once.
struct UnattendedResult {
  enum class Kind : uint8_t { Stored, Removed, Failed } kind = Kind::Failed;
  config::SharedUnattendedKey key;  // Stored only
  std::string error;                // Failed: the error with its causes
};

using HandledWindows =
    std::vector<std::pair<std::string, vantoria_platform::window::CaptureAppearance>>;

// The platform services the window uses; tests put observers in their place.
struct ClientPlatform {
  std::function<HandledWindows()> hide_windows_from_capture;
  std::function<vantoria_core::Status(const std::vector<std::string>&)> relaunch_as_admin;
  std::function<std::vector<std::string>()> program_arguments;  // without the program path
  std::function<vantoria_core::AppResult<void>(const settings::DeviceConfig&)> save_device_config;
  // A flashing task-bar entry for the window, without taking the focus.
  std::function<void(render::GuiContext&)> request_attention;
};
ClientPlatform system_client_platform();

struct HostUiApp final : render::WindowApp {
  call_ui::CallUiState call_ui;  // the conversation panel's own state
  std::optional<vantoria_core::sync::OneshotReceiver<UnattendedResult>> password_result_rx;
  // Present while "Reabrir como administrador" waits for pkexec.
  std::optional<vantoria_core::sync::OneshotReceiver<vantoria_core::Status>> relaunch_rx;
  std::string fixed_password;
  std::string fixed_password_confirm;
  settings::DeviceConfig device_config;
  std::optional<ClientNotice> client_notice;
  ConversationWindow conversation;
  CallPrompt call_prompt;
  StatusMemory status_memory;
  bool end_requested = false;                  // "Encerrar" was clicked in this session
  std::optional<std::string> session_end_line;  // who ended the last session, until the next one
  ClickGuard conversation_clicks;  // the conversation window's
  vantoria_core::sync::WatchReceiver<HostStatus> status_rx;
  vantoria_core::sync::Sender<HostCommand> command_tx;
  std::shared_ptr<vantoria_platform::vault::SecretStore> vault;
  vantoria_core::transfer::RowsHandle transfers;
  call::CallHandle call_state;
  vantoria_core::id::DeviceId device_id{};
  bool allow_control = true;
  bool unattended_active = false;
  std::optional<bool> host_unattended_seen;  // the host's last word on the fixed password
  bool is_admin = false;
  ClientPlatform platform;

  ~HostUiApp() override;
  void draw_frame(render::GuiContext& gui, render::Frame& frame) override;
  std::array<float, 4> background_color() const override;
};

}  // namespace vantoria_app::host_ui
