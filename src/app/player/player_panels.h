#pragma once
// The player's three panels: the top bar (controls, timeline, information and status), the
// cameras and conversation on the right (full recordings), and the screen in the centre.

#include <cstdint>

#include "app/player/player_app.h"

namespace vantoria_app::player {

void player_panels(PlayerApp& app, render::GuiContext& gui);

// The scale of a picture in an area: the smaller ratio (the width's when the other is not a
// number), at most 1 when `enlarge` is false.
float picture_scale(float area_width, float area_height, float width, float height, bool enlarge);

}  // namespace vantoria_app::player
