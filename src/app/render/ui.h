#pragma once
// The draw helpers every window uses for texts, buttons and coloured labels, in place of raw
// ImGui::Text / ImGui::Button: each draws through ImGui and records (text, colour, rectangle,
// font) in the window's TextRecorder. Labels may carry an ImGui id after "##"; it is not recorded.

#include <optional>
#include <string_view>

#include <imgui.h>

#include "app/render/fonts.h"
#include "app/render/recorder.h"

namespace vantoria_app::render::ui {

// The windows' palette.
inline constexpr UiColor kGrey{120, 130, 140};       // captions, hints, small text (size 12)
inline constexpr UiColor kGreen{34, 170, 90};        // good states, notices
inline constexpr UiColor kBlue{41, 121, 205};        // running states, primary buttons
inline constexpr UiColor kRed{210, 70, 70};          // errors, bad notices, recording marks
inline constexpr UiColor kOrange{214, 150, 40};      // warnings, cancellations
inline constexpr UiColor kTitleBlue{26, 86, 156};    // titles
inline constexpr UiColor kCardBorder{226, 232, 240};  // card borders on white cards
inline constexpr UiColor kWhite{255, 255, 255};

ImVec4 to_vec4(UiColor color);
ImU32 to_u32(UiColor color);

// A text in the given font (default: the window's default font) and colour (default: the
// style's text colour).
void text(std::string_view text, FontSpec font = {}, std::optional<UiColor> color = {});
// The same, wrapped at the window's right edge.
void text_wrapped(std::string_view text, FontSpec font = {}, std::optional<UiColor> color = {});
// A caption: grey, size 12.
void caption(std::string_view text);
// A tooltip holding `text` wrapped to the window's width: a path or an explanation may be wider
// than the window.
void tooltip(std::string_view text, FontSpec font = {}, std::optional<UiColor> color = {});
// The same over the last item while it is hovered (a disabled one too).
void hover_text(std::string_view text, FontSpec font = {}, std::optional<UiColor> color = {});

// A button; true when clicked. A disabled button is drawn faded and never returns true.
bool button(std::string_view label, ImVec2 size = {}, FontSpec font = {}, bool enabled = true);
// A filled button with its own colours (primary: blue with white bold text).
bool colored_button(std::string_view label, UiColor fill, UiColor text_color, ImVec2 size = {},
                    FontSpec font = {13, FontStyle::Bold}, bool enabled = true);
bool primary_button(std::string_view label, ImVec2 size = {}, bool enabled = true);

// A label wider than the room left wraps beside the box instead of running past the edge.
bool checkbox(std::string_view label, bool* value, FontSpec font = {});

// ImGui's invisible button, whose size comes from the room left: ImGui aborts on a zero size, so
// an axis with no room gets one point.
bool invisible_button(const char* id, ImVec2 size, ImGuiButtonFlags flags = 0);
bool selectable(std::string_view label, bool selected, ImVec2 size = {}, FontSpec font = {});

// A text painted into `list` with its top-left corner at `pos` (no layout item), in the font
// and colour given, cut with "…" to `max_width` when that is above 0 and the text is wider.
// Recorded with the rectangle it covers. Returns that rectangle's size.
ImVec2 painted_text(ImDrawList* list, ImVec2 pos, std::string_view text, FontSpec font, UiColor color,
                    float max_width = 0);
// The width `text` takes in `font`.
float text_width(std::string_view text, FontSpec font);
// The width of a button showing `label` (what comes before "##") in `font`.
float button_width(std::string_view label, FontSpec font = {});
// The next item, `width` points wide, beside the last one when it fits in the room left on the
// line, else at the start of the next line: a row of controls flows in a narrow window.
void same_line_if_room(float width);

// Records the last ImGui item under `text` (for widgets drawn without these helpers).
void record_last_item(RecordedKind kind, std::string_view text, UiColor color,
                      FontSpec font = {});

// The font of a spec pushed for the scope (nothing outside a window frame).
class FontScope {
 public:
  explicit FontScope(const FontSpec& font);
  ~FontScope();
  FontScope(const FontScope&) = delete;
  FontScope& operator=(const FontScope&) = delete;

 private:
  bool pushed_ = false;
};

}  // namespace vantoria_app::render::ui
