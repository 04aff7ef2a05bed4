#pragma once
// The three window launchers: each prepares what its window needs, opens it through the
// fallback loop and returns when it has closed.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/config/host_config.h"
#include "app/config/host_status.h"
#include "app/render/window_app.h"
#include "app/render/window_runtime.h"
#include "app/settings/device_config.h"
#include "app/viewer/viewer_shared.h"
#include "core/error/chain.h"
#include "core/id/device_id.h"
#include "core/recording/reader.h"
#include "core/sync/queue.h"
#include "core/sync/watch.h"
#include "platform/helpers/elevation.h"
#include "platform/vault/secret_store.h"

namespace vantoria_app::render {

// ---- support window ("Kelvano — Suporte")

struct SupportCreatorState {
  asio::io_context::executor_type runtime;
  config::ConnectConfig connect_config;
  std::optional<config::ConnectTarget> target;
  viewer::ViewerSharedHandle shared;
};

// No subcommand and `connect` without --headless: 1280 x 800 with a target, else 420 x 300.
vantoria_core::AppResult<void> run_support_window(config::ConnectConfig connect_config,
                                                  std::optional<config::ConnectTarget> target);
AppCreator support_app_creator(CreatorSlot<SupportCreatorState> slot);
WindowSettings support_window_settings(bool with_target);

// ---- client window ("Kelvano — 123 456 789")

struct ClientCreatorState {
  asio::io_context::executor_type runtime;
  settings::DeviceConfig device_config;
  std::shared_ptr<call::CallState> call_state;
  vantoria_core::sync::WatchReceiver<config::HostStatus> status_rx;
  vantoria_core::sync::Sender<config::HostCommand> command_tx;
  std::shared_ptr<vantoria_platform::vault::SecretStore> vault;
  vantoria_core::id::DeviceId device_id;
  bool unattended_active = false;
  bool is_admin = false;  // asked by the creator, when the window comes up
};

// `host` without --headless and --agent. The host task starts before the first engine attempt.
vantoria_core::AppResult<void> run_client_window(
    config::HostConfig host_config, std::shared_ptr<vantoria_platform::vault::SecretStore> vault,
    settings::DeviceConfig device_config);
// Whether the process runs as an administrator (the platform's query; tests give their own).
using AdminQuery = std::function<bool()>;
AppCreator client_app_creator(CreatorSlot<ClientCreatorState> slot,
                              AdminQuery is_admin = vantoria_platform::helpers::is_user_an_admin);
std::string client_window_title(vantoria_core::id::DeviceId id);

// ---- player window ("Kelvano — Gravação — file.tzrec")

struct PlayerCreatorState {
  vantoria_core::recording::RecordingFile recording;
};

vantoria_core::AppResult<void> run_player_window(const std::filesystem::path& path);
AppCreator player_app_creator(CreatorSlot<PlayerCreatorState> slot);
std::string player_window_title(const std::filesystem::path& path);

// The application of a window whose panels are not built yet: the brand header alone.
class BrandOnlyApp : public WindowApp {
 public:
  explicit BrandOnlyApp(std::string subtitle) : subtitle_(std::move(subtitle)) {}
  void draw_frame(GuiContext& gui, Frame& frame) override;

 private:
  std::string subtitle_;
};

// The client window until its panels are built: the brand header, and the state the panels
// are built from, kept open (channels, call state) as long as the window is.
class ClientWindowApp : public BrandOnlyApp {
 public:
  explicit ClientWindowApp(ClientCreatorState state)
      : BrandOnlyApp("Este computador vai receber suporte"), state_(std::move(state)) {}
  const ClientCreatorState& state() const { return state_; }

 private:
  ClientCreatorState state_;
};

// Begins the one full-window panel every window draws into.
bool begin_main_panel(const char* name);
void end_main_panel();

}  // namespace vantoria_app::render
