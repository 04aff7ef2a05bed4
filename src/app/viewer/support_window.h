#pragma once
// The support window's launcher and creator.

#include <optional>

#include <asio/io_context.hpp>

#include "app/config/host_config.h"
#include "app/render/window_app.h"
#include "app/technician/viewer_shared.h"
#include "core/error/chain.h"

namespace vantoria_app::viewer {

// The support window, titled "Kelvano — Suporte".
struct SupportCreatorState {
  asio::io_context::executor_type runtime;
  config::ConnectConfig connect_config;
  std::optional<config::ConnectTarget> target;
  technician::ViewerSharedHandle shared;
};

// No subcommand and `connect` without --headless: 1280 x 800 with a target, else 420 x 300.
vantoria_core::AppResult<void> run_support_window(config::ConnectConfig connect_config,
                                                  std::optional<config::ConnectTarget> target);
render::AppCreator support_app_creator(render::CreatorSlot<SupportCreatorState> slot);
render::WindowSettings support_window_settings(bool with_target);

}  // namespace vantoria_app::viewer
