#include "app/render/ui.h"

#include <algorithm>
#include <cfloat>
#include <string>

#include <imgui_internal.h>

#include "app/render/gui_context.h"

namespace vantoria_app::render::ui {

namespace {

std::string_view visible_part(std::string_view label) {
  const size_t id = label.find("##");
  return id == std::string_view::npos ? label : label.substr(0, id);
}

UiColor from_vec4(const ImVec4& c) {
  auto channel = [](float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return UiColor{channel(c.x), channel(c.y), channel(c.z), channel(c.w)};
}

UiColor style_text_color() { return from_vec4(ImGui::GetStyleColorVec4(ImGuiCol_Text)); }

FontSpec loaded(const FontSpec& font) {
  GuiContext* gui = current_gui();
  return gui ? gui->fonts().loaded_spec(font) : font;
}

// ImGui lays a popup, a menu or a tooltip out hidden in the frame it appears, to measure it:
// what it holds then is not on the screen, so it is not recorded either.
bool in_hidden_window() {
  for (const ImGuiWindow* window = ImGui::GetCurrentWindowRead(); window; window = window->ParentWindow) {
    if (window->Hidden) return true;
    if (!(window->Flags & ImGuiWindowFlags_ChildWindow)) break;
  }
  return false;
}

// The recorder of the frame being drawn, when what is drawn now reaches the screen.
TextRecorder* recording() {
  GuiContext* gui = current_gui();
  if (!gui || !gui->recorder().enabled() || in_hidden_window()) return nullptr;
  return &gui->recorder();
}

void record(RecordedKind kind, std::string_view text, UiColor color, const FontSpec& font,
            bool enabled = true, bool checked = false) {
  TextRecorder* recorder = recording();
  if (!recorder) return;
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  recorder->record(RecordedItem{kind, std::string(visible_part(text)), color,
                                UiRect{min.x, min.y, max.x - min.x, max.y - min.y}, loaded(font),
                                enabled, checked});
}

}  // namespace

ImVec4 to_vec4(UiColor c) {
  return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}

ImU32 to_u32(UiColor c) { return IM_COL32(c.r, c.g, c.b, c.a); }

FontScope::FontScope(const FontSpec& font) {
  GuiContext* gui = current_gui();
  if (!gui) return;
  ImFont* face = gui->font(font);
  if (!face) return;
  ImGui::PushFont(face);
  pushed_ = true;
}

FontScope::~FontScope() {
  if (pushed_) ImGui::PopFont();
}

void text(std::string_view value, FontSpec font, std::optional<UiColor> color) {
  FontScope scope(font);
  const UiColor shown = color.value_or(style_text_color());
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(shown));
  ImGui::TextUnformatted(value.data(), value.data() + value.size());
  ImGui::PopStyleColor();
  record(RecordedKind::Text, value, shown, font);
}

void text_wrapped(std::string_view value, FontSpec font, std::optional<UiColor> color) {
  FontScope scope(font);
  const UiColor shown = color.value_or(style_text_color());
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(shown));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(value.data(), value.data() + value.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  record(RecordedKind::Text, value, shown, font);
}

void caption(std::string_view value) { text(value, FontSpec{12, FontStyle::Regular}, kGrey); }

void tooltip(std::string_view value, FontSpec font, std::optional<UiColor> color) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float room = ImGui::GetIO().DisplaySize.x - 2 * (style.WindowPadding.x + style.DisplaySafeAreaPadding.x);
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(std::max(room, 1.0f));
  text(value, font, color);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

void hover_text(std::string_view value, FontSpec font, std::optional<UiColor> color) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) tooltip(value, font, color);
}

bool button(std::string_view label, ImVec2 size, FontSpec font, bool enabled) {
  FontScope scope(font);
  const std::string owned(label);
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Button(owned.c_str(), size);
  if (!enabled) ImGui::EndDisabled();
  record(RecordedKind::Button, label, style_text_color(), font, enabled);
  return clicked && enabled;
}

bool colored_button(std::string_view label, UiColor fill, UiColor text_color, ImVec2 size,
                    FontSpec font, bool enabled) {
  FontScope scope(font);
  const std::string owned(label);
  const ImVec4 base = to_vec4(fill);
  const ImVec4 hover(std::min(1.0f, base.x * 1.1f), std::min(1.0f, base.y * 1.1f),
                     std::min(1.0f, base.z * 1.1f), base.w);
  const ImVec4 active(base.x * 0.9f, base.y * 0.9f, base.z * 0.9f, base.w);
  ImGui::PushStyleColor(ImGuiCol_Button, base);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hover);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, active);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(text_color));
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Button(owned.c_str(), size);
  if (!enabled) ImGui::EndDisabled();
  ImGui::PopStyleColor(4);
  record(RecordedKind::Button, label, text_color, font, enabled);
  return clicked && enabled;
}

bool primary_button(std::string_view label, ImVec2 size, bool enabled) {
  return colored_button(label, kBlue, kWhite, size, FontSpec{13, FontStyle::Bold}, enabled);
}

bool invisible_button(const char* id, ImVec2 size, ImGuiButtonFlags flags) {
  return ImGui::InvisibleButton(id, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)), flags);
}

namespace {

// The box, then its label wrapped to the room left; a click on the label toggles it too, as it
// does on ImGui's own label.
bool checkbox_wrapped(const std::string& label, bool* value) {
  const std::string_view shown = visible_part(label);
  ImGui::PushID(label.c_str());
  ImGui::BeginGroup();
  bool changed = ImGui::Checkbox("##caixa", value);
  ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  ImGui::PopTextWrapPos();
  if (ImGui::IsItemClicked()) {
    *value = !*value;
    changed = true;
  }
  ImGui::EndGroup();
  ImGui::PopID();
  return changed;
}

}  // namespace

bool checkbox(std::string_view label, bool* value, FontSpec font) {
  FontScope scope(font);
  const std::string owned(label);
  const std::string_view shown = visible_part(label);
  const float wide = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
                     ImGui::CalcTextSize(shown.data(), shown.data() + shown.size()).x;
  const bool changed = wide <= ImGui::GetContentRegionAvail().x ? ImGui::Checkbox(owned.c_str(), value)
                                                                  : checkbox_wrapped(owned, value);
  record(RecordedKind::Checkbox, label, style_text_color(), font, true, *value);
  return changed;
}

bool selectable(std::string_view label, bool selected, ImVec2 size, FontSpec font) {
  FontScope scope(font);
  const std::string owned(label);
  const bool clicked = ImGui::Selectable(owned.c_str(), selected, 0, size);
  record(RecordedKind::Selectable, label, style_text_color(), font, true, selected);
  return clicked;
}

namespace {

ImFont* face_of(const FontSpec& font) {
  GuiContext* gui = current_gui();
  ImFont* face = gui ? gui->font(font) : nullptr;
  return face ? face : ImGui::GetFont();
}

// The longest prefix of whole UTF-8 characters that fits in `width` with "…" after it.
std::string cut_to_width(ImFont* face, float size, std::string_view text, float width) {
  static constexpr std::string_view kEllipsis = "…";
  const float ellipsis = face->CalcTextSizeA(size, FLT_MAX, 0, kEllipsis.data(), kEllipsis.data() + kEllipsis.size()).x;
  size_t fit = 0;
  for (size_t at = 0; at < text.size();) {
    size_t next = at + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    const float wide = face->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + next).x;
    if (wide + ellipsis > width) break;
    fit = next;
    at = next;
  }
  return std::string(text.substr(0, fit)) + std::string(kEllipsis);
}

}  // namespace

float text_width(std::string_view text, FontSpec font) {
  ImFont* face = face_of(font);
  return face->CalcTextSizeA(face->FontSize, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

float button_width(std::string_view label, FontSpec font) {
  return text_width(visible_part(label), font) + 2 * ImGui::GetStyle().FramePadding.x;
}

void same_line_if_room(float width) {
  ImGui::SameLine();
  if (ImGui::GetContentRegionAvail().x < width) ImGui::NewLine();
}

ImVec2 painted_text(ImDrawList* list, ImVec2 pos, std::string_view text, FontSpec font, UiColor color, float max_width) {
  ImFont* face = face_of(font);
  const float size = face->FontSize;
  std::string shown(text);
  ImVec2 extent = face->CalcTextSizeA(size, FLT_MAX, 0, shown.data(), shown.data() + shown.size());
  if (max_width > 0 && extent.x > max_width) {
    shown = cut_to_width(face, size, text, max_width);
    extent = face->CalcTextSizeA(size, FLT_MAX, 0, shown.data(), shown.data() + shown.size());
  }
  list->AddText(face, size, pos, to_u32(color), shown.data(), shown.data() + shown.size());
  if (TextRecorder* recorder = recording()) {
    recorder->record(RecordedItem{RecordedKind::Text, shown, color, UiRect{pos.x, pos.y, extent.x, extent.y},
                                  loaded(font), true, false});
  }
  return extent;
}

void record_last_item(RecordedKind kind, std::string_view text, UiColor color, FontSpec font) {
  record(kind, text, color, font);
}

}  // namespace vantoria_app::render::ui
