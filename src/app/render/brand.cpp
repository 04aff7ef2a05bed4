#include "app/render/brand.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <imgui.h>

#include "app/render/gui_context.h"
#include "app/render/ui.h"

namespace vantoria_app::render {

namespace {

constexpr int kSamples = 4;  // per axis, for smooth edges

float rounded_box_distance(float x, float y, float cx, float cy, float half_w, float half_h,
                           float radius) {
  const float qx = std::fabs(x - cx) - (half_w - radius);
  const float qy = std::fabs(y - cy) - (half_h - radius);
  const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
  return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

// The mark: a blue tile (title blue at the top, the palette blue at the bottom), a white screen
// outline with its stand, and a green dot for the live link.
struct Coverage {
  float tile = 0;
  float white = 0;
  float green = 0;
};

Coverage sample(float x, float y) {
  Coverage c;
  c.tile = rounded_box_distance(x, y, 32, 32, 32, 32, 14) <= 0 ? 1.0f : 0.0f;
  const float outer = rounded_box_distance(x, y, 32, 28, 20, 14, 3);
  const float inner = rounded_box_distance(x, y, 32, 28, 16, 10, 1);
  const bool screen = outer <= 0 && inner > 0;
  const bool stand = (x >= 28 && x <= 36 && y >= 42 && y <= 47) ||
                     (x >= 22 && x <= 42 && y >= 47 && y <= 51);
  c.white = (screen || stand) ? 1.0f : 0.0f;
  c.green = std::hypot(x - 32, y - 28) <= 5 ? 1.0f : 0.0f;
  return c;
}

std::array<uint8_t, kBrandSide * kBrandSide * 4> draw_brand() {
  std::array<uint8_t, kBrandSide * kBrandSide * 4> pixels{};
  for (uint32_t py = 0; py < kBrandSide; ++py) {
    for (uint32_t px = 0; px < kBrandSide; ++px) {
      Coverage sum;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const Coverage c = sample(px + (sx + 0.5f) / kSamples, py + (sy + 0.5f) / kSamples);
          sum.tile += c.tile;
          sum.white += c.white * c.tile;
          sum.green += c.green * c.tile;
        }
      }
      const float n = kSamples * kSamples;
      const float tile = sum.tile / n;
      const float white = sum.white / n;
      const float green = sum.green / n;
      const float t = py / float(kBrandSide - 1);
      float r = 26 + (41 - 26) * t;
      float g = 86 + (121 - 86) * t;
      float b = 156 + (205 - 156) * t;
      // Over the tile: white, then green; weights are fractions of the covered part.
      const float base = std::max(tile, 1e-6f);
      const float w = white / base;
      const float gr = green / base;
      r = r * (1 - w) + 255 * w;
      g = g * (1 - w) + 255 * w;
      b = b * (1 - w) + 255 * w;
      r = r * (1 - gr) + 34 * gr;
      g = g * (1 - gr) + 170 * gr;
      b = b * (1 - gr) + 90 * gr;
      uint8_t* out = &pixels[(py * kBrandSide + px) * 4];
      out[0] = static_cast<uint8_t>(std::lround(r));
      out[1] = static_cast<uint8_t>(std::lround(g));
      out[2] = static_cast<uint8_t>(std::lround(b));
      out[3] = static_cast<uint8_t>(std::lround(tile * 255));
    }
  }
  return pixels;
}

}  // namespace

const std::array<uint8_t, kBrandSide * kBrandSide * 4>& brand_image() {
  static const auto pixels = draw_brand();
  return pixels;
}

std::shared_ptr<const IconImage> window_icon() {
  static std::once_flag window_icon_once;
  static std::shared_ptr<const IconImage> icon;
  std::call_once(window_icon_once, [] {
    const auto& pixels = brand_image();
    icon = std::make_shared<const IconImage>(
        IconImage{std::vector<uint8_t>(pixels.begin(), pixels.end()), kBrandSide, kBrandSide});
  });
  return icon;
}

void brand_title(std::string_view subtitle) {
  ImGui::BeginGroup();
  ui::text(kProductName, FontSpec{22, FontStyle::Regular}, ui::kTitleBlue);
  if (!subtitle.empty()) ui::text(subtitle, FontSpec{12, FontStyle::Regular}, ui::kGrey);
  ImGui::EndGroup();
}

void brand_mark(std::string_view subtitle) {
  GuiContext* gui = current_gui();
  const ImVec2 mark_size(40, 40);
  // The title column's height decides where the mark sits, so both are centred on one line.
  const float title_height = ImGui::GetTextLineHeight() * 22.0f / 13.0f +
                             (subtitle.empty() ? 0.0f : ImGui::GetStyle().ItemSpacing.y + 14.0f);
  const float row_height = std::max(mark_size.y, title_height);
  const ImVec2 start = ImGui::GetCursorPos();
  ImGui::SetCursorPos(ImVec2(start.x, start.y + (row_height - mark_size.y) / 2));
  if (gui) {
    auto& texture = gui->brand_texture();
    if (!texture) {
      const auto& pixels = brand_image();
      texture = gui->create_texture(kBrandSide, kBrandSide, pixels.data(), kBrandSide * 4,
                                    kBrandTextureName, TextureFilter::Linear);
    }
    texture->draw(mark_size);
    ui::record_last_item(RecordedKind::Image, kBrandTextureName, ui::kWhite);
  } else {
    ImGui::Dummy(mark_size);
  }
  ImGui::SetCursorPos(ImVec2(start.x + mark_size.x + 8, start.y + (row_height - title_height) / 2));
  brand_title(subtitle);
  ImGui::SetCursorPos(ImVec2(start.x, start.y + row_height));
  ImGui::Dummy(ImVec2(0, 0));
}

void brand_header(std::string_view subtitle) { brand_mark(subtitle); }

}  // namespace vantoria_app::render
