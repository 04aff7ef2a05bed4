#pragma once
// The windows' fonts: DejaVu at the sizes the windows use, Latin-1 plus — · … ⚠ “ ” €.

#include <cstdint>
#include <string>

struct ImFont;
struct ImFontAtlas;

namespace vantoria_app::render {

enum class FontStyle : uint8_t { Regular, Bold, Mono };

struct FontSpec {
  float size = 13;
  FontStyle style = FontStyle::Regular;
  bool operator==(const FontSpec&) const = default;
};

std::string font_spec_text(const FontSpec& font);  // "13", "22 bold", "24 mono"

// The faces loaded into every window: regular and bold at 11, 12, 13, 16, 18, 22 and 24, and
// monospace at 13 and 24. The first one, regular 13, is ImGui's default font.
inline constexpr float kFontSizes[] = {11, 12, 13, 16, 18, 22, 24};
inline constexpr float kMonoSizes[] = {13, 24};

class WindowFonts {
 public:
  // Adds the faces to the atlas, at most `max_width` pixels wide. False when a font file is
  // missing (the atlas then holds ImGui's own font at every spec).
  bool load(ImFontAtlas& atlas, uint32_t max_width);

  // The loaded face nearest to the one asked for (same style, closest size).
  ImFont* get(const FontSpec& spec) const;
  // The spec of the face get() gives.
  FontSpec loaded_spec(const FontSpec& spec) const;

 private:
  struct Face {
    FontSpec spec;
    ImFont* font = nullptr;
  };
  Face faces_[sizeof(kFontSizes) / sizeof(float) * 2 + sizeof(kMonoSizes) / sizeof(float)];
  size_t count_ = 0;
};

}  // namespace vantoria_app::render
