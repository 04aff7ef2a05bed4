#pragma once
// The player window's launcher and creator.

#include <filesystem>
#include <string>

#include "app/render/window_app.h"
#include "core/error/chain.h"
#include "core/recording/reader.h"

namespace vantoria_app::player {

// The player window, titled "Kelvano — Gravação — file.tzrec".
struct PlayerCreatorState {
  vantoria_core::recording::RecordingFile recording;
};

vantoria_core::AppResult<void> run_player_window(const std::filesystem::path& path);
render::AppCreator player_app_creator(render::CreatorSlot<PlayerCreatorState> slot);
std::string player_window_title(const std::filesystem::path& path);

}  // namespace vantoria_app::player
