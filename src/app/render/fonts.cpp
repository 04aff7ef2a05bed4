#include "app/render/fonts.h"

#include <cmath>
#include <filesystem>

#include <imgui.h>

namespace vantoria_app::render {

namespace {

constexpr const char* kFontDir = "/usr/share/fonts/truetype/dejavu/";

// Latin-1 and the few signs the windows print beyond it: — “ ” … € ⚠ (· is in Latin-1).
const ImWchar kGlyphRanges[] = {
    0x0020, 0x00FF, 0x2014, 0x2014, 0x201C, 0x201D, 0x2026, 0x2026,
    0x20AC, 0x20AC, 0x26A0, 0x26A0, 0,
};

const char* file_for(FontStyle style) {
  switch (style) {
    case FontStyle::Bold: return "DejaVuSans-Bold.ttf";
    case FontStyle::Mono: return "DejaVuSansMono.ttf";
    case FontStyle::Regular: break;
  }
  return "DejaVuSans.ttf";
}

}  // namespace

std::string font_spec_text(const FontSpec& font) {
  std::string text = std::to_string(static_cast<int>(std::lround(font.size)));
  if (font.style == FontStyle::Bold) text += " bold";
  if (font.style == FontStyle::Mono) text += " mono";
  return text;
}

bool WindowFonts::load(ImFontAtlas& atlas, uint32_t max_width) {
  atlas.Clear();
  atlas.TexDesiredWidth = static_cast<int>(std::min<uint32_t>(max_width, 2048));
  count_ = 0;
  bool all_found = true;
  auto add = [&](FontSpec spec) {
    const std::string path = std::string(kFontDir) + file_for(spec.style);
    ImFont* font = nullptr;
    if (std::filesystem::exists(path)) {
      ImFontConfig config;
      config.OversampleH = 2;
      config.OversampleV = 1;
      font = atlas.AddFontFromFileTTF(path.c_str(), spec.size, &config, kGlyphRanges);
    }
    if (!font) {
      all_found = false;
      ImFontConfig config;
      config.SizePixels = spec.size;
      font = atlas.AddFontDefault(&config);
    }
    faces_[count_++] = Face{spec, font};
  };
  add(FontSpec{13, FontStyle::Regular});  // the default font comes first
  for (float size : kFontSizes) {
    if (size != 13) add(FontSpec{size, FontStyle::Regular});
  }
  for (float size : kFontSizes) add(FontSpec{size, FontStyle::Bold});
  for (float size : kMonoSizes) add(FontSpec{size, FontStyle::Mono});
  return all_found;
}

FontSpec WindowFonts::loaded_spec(const FontSpec& spec) const {
  const Face* best = nullptr;
  for (size_t i = 0; i < count_; ++i) {
    const Face& face = faces_[i];
    if (face.spec.style != spec.style) continue;
    if (!best || std::fabs(face.spec.size - spec.size) < std::fabs(best->spec.size - spec.size)) {
      best = &face;
    }
  }
  return best ? best->spec : FontSpec{};
}

ImFont* WindowFonts::get(const FontSpec& spec) const {
  const FontSpec wanted = loaded_spec(spec);
  for (size_t i = 0; i < count_; ++i) {
    if (faces_[i].spec == wanted) return faces_[i].font;
  }
  return nullptr;
}

}  // namespace vantoria_app::render
