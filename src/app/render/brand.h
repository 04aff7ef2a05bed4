#pragma once
// The product's mark: the window icon of every window and the brand header of the support
// window's connect form and the client window's main panel.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace vantoria_app::render {

inline constexpr uint32_t kBrandSide = 64;
inline constexpr const char* kBrandTextureName = "marca-kelvano";
inline constexpr const char* kProductName = "Kelvano";

// 64 x 64 RGBA pixels, not premultiplied, rows top to bottom; the corners are transparent.
const std::array<uint8_t, kBrandSide * kBrandSide * 4>& brand_image();

struct IconImage {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The icon every window attempt sets: built once per process, then shared.
std::shared_ptr<const IconImage> window_icon();

// One row: the mark at 40 x 40 points, 8 points of space, then brand_title. The mark's texture
// is made once per window, on the first call. Draws in the current window's frame.
void brand_header(std::string_view subtitle);
void brand_mark(std::string_view subtitle);
// "Kelvano" at 22 in title blue and, when not empty, the subtitle at 12 in grey.
void brand_title(std::string_view subtitle);

}  // namespace vantoria_app::render
