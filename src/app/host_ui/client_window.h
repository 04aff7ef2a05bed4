#pragma once
// The client window's launcher and creator.

#include <functional>
#include <memory>
#include <string>

#include <asio/io_context.hpp>

#include "app/call/call_state.h"
#include "app/config/host_config.h"
#include "app/config/host_status.h"
#include "app/render/window_app.h"
#include "app/settings/device_config.h"
#include "core/error/chain.h"
#include "core/id/device_id.h"
#include "core/sync/queue.h"
#include "core/sync/watch.h"
#include "core/transfer/table.h"
#include "platform/helpers/elevation.h"
#include "platform/vault/secret_store.h"

namespace vantoria_app::host_ui {

// The client window, titled "Kelvano — 123 456 789".
struct ClientCreatorState {
  asio::io_context::executor_type runtime;
  settings::DeviceConfig device_config;
  std::shared_ptr<call::CallState> call_state;
  vantoria_core::sync::WatchReceiver<config::HostStatus> status_rx;
  vantoria_core::sync::Sender<config::HostCommand> command_tx;
  std::shared_ptr<vantoria_platform::vault::SecretStore> vault;
  // The file transfers of every session the host task runs, newest last.
  vantoria_core::transfer::RowsHandle transfers;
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
render::AppCreator client_app_creator(render::CreatorSlot<ClientCreatorState> slot,
                              AdminQuery is_admin = vantoria_platform::helpers::is_user_an_admin);
std::string client_window_title(vantoria_core::id::DeviceId id);

}  // namespace vantoria_app::host_ui
