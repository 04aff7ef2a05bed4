#include "app/player/player_panels.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/render/brand_only_app.h"
#include "app/render/ui.h"
#include "platform/console/local_time.h"

namespace vantoria_app::player {

namespace ui = render::ui;
namespace recording = vantoria_core::recording;
using render::FontSpec;
using render::FontStyle;
using render::UiColor;

namespace {

using render::kPanelFlags;
constexpr UiColor kScreenFill{20, 20, 20};
constexpr UiColor kPlaceholder{220, 220, 220};
constexpr UiColor kCameraOff{160, 160, 160};
constexpr float kMinSideWidth = 160;
constexpr float kMinCentralWidth = 200;

bool begin_panel(const char* name, ImVec2 pos, ImVec2 size, std::optional<UiColor> fill = {},
                 std::optional<ImVec2> padding = {}) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  int vars = 1;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  if (padding) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, *padding);
    ++vars;
  }
  if (fill) ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::to_vec4(*fill));
  const bool open = ImGui::Begin(name, nullptr, kPanelFlags);
  if (fill) ImGui::PopStyleColor();
  ImGui::PopStyleVar(vars);
  return open;
}

// ---- top bar

void speed_selector(PlayerApp& app) {
  for (float speed : kPlayerSpeeds) {
    if (ui::selectable(speed_label(speed), speed == app.state.clock.speed)) {
      choose_speed(app.state, speed, PlayerInstant::clock::now());
    }
  }
}

void export_controls(PlayerApp& app, render::GuiContext& gui) {
  if (app.export_job) {
    ui::same_line_if_room(120);
    ImGui::ProgressBar(app.export_job->progress(), ImVec2(120, 0));
    ui::same_line_if_room(ui::button_width("Cancelar"));
    if (ui::button("Cancelar")) app.export_job->cancel();
    return;
  }
  ui::same_line_if_room(ui::button_width("Exportar vídeo (AVI)"));
  if (ui::button("Exportar vídeo (AVI)")) start_player_export(app, gui);
  ui::hover_text("cria um .avi ao lado da gravação");
}

void player_controls(PlayerApp& app, render::GuiContext& gui) {
  PlayerState& state = app.state;
  const uint64_t duration = duration_of(state);
  const uint64_t pos = player_position(state, PlayerInstant::clock::now());
  if (ui::button(state.clock.playing ? "Pausar##tocar" : "Reproduzir##tocar")) {
    press_play_button(state, PlayerInstant::clock::now());
  }
  const std::string clock = format_clock(pos) + " / " + format_clock(duration);
  ui::same_line_if_room(ui::text_width(clock, FontSpec{}));
  ImGui::AlignTextToFramePadding();
  ui::text(clock);
  const std::string face = speed_label(state.clock.speed);
  ui::same_line_if_room(60);
  ImGui::SetNextItemWidth(60);
  if (ImGui::BeginCombo("##velocidade", face.c_str())) {
    speed_selector(app);
    ImGui::EndCombo();
  }
  ui::record_last_item(render::RecordedKind::Button, face, ui::kWhite);
  export_controls(app, gui);
}

void timeline_slider(PlayerApp& app) {
  PlayerState& state = app.state;
  double value = timeline_seconds(player_position(state, PlayerInstant::clock::now()));
  const double low = 0.0;
  const double high = timeline_max_seconds(duration_of(state));
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 8);
  if (ImGui::SliderScalar("##linha-do-tempo", ImGuiDataType_Double, &value, &low, &high, "")) {
    player_seek(state, timeline_target_ms(value), PlayerInstant::clock::now());
  }
}

void status_row(PlayerApp& app) {
  const auto& status = app.state.status_line;
  if (!status) return;
  ImGui::AlignTextToFramePadding();
  ui::text_wrapped(status->text, FontSpec{}, status->ok ? ui::kGreen : ui::kRed);
  if (status->ok && app.exported && app.reveal) {
    ui::same_line_if_room(ui::button_width("Abrir pasta"));
    if (ui::button("Abrir pasta")) app.reveal(*app.exported);
  }
}

void player_info_panel(PlayerApp& app, render::GuiContext& gui) {
  const recording::RecordingFile& file = *app.state.recording;
  ImGui::Dummy(ImVec2(0, 4));
  player_controls(app, gui);
  timeline_slider(app);
  const std::string started = vantoria_platform::console::format_local_time(file.header.started_at_ms);
  ui::text_wrapped(player_info_text(file.header, file.interrupted, started), FontSpec{12}, ui::kGrey);
  status_row(app);
  ImGui::Dummy(ImVec2(0, 2));
}

// ---- side panel

void camera_with_caption(const std::optional<render::Texture>& texture, const char* who) {
  if (!texture) return;
  const float width = ImGui::GetContentRegionAvail().x;
  const float scale = std::min(width / static_cast<float>(texture->width()), 1.5f);
  texture->draw(ImVec2(texture->width() * scale, texture->height() * scale));
  ui::record_last_item(render::RecordedKind::Image, std::string("câmera ") + who, ui::kWhite);
  ui::text(std::string("câmera: ") + who, FontSpec{11}, ui::kGrey);
}

void transcript_row(const char* label, UiColor color, const recording::RecordedChat& chat) {
  ui::text(label, FontSpec{13, FontStyle::Bold}, color);
  ImGui::SameLine();
  ui::text(format_clock(chat.timestamp_ms), FontSpec{11}, ui::kGrey);
}

void conversation_line(const recording::RecordedChat& chat) {
  switch (chat.sender) {
    case recording::kSenderTechnician: transcript_row("Técnico", ui::kTitleBlue, chat); break;
    case recording::kSenderClient: transcript_row("Cliente", ui::kGreen, chat); break;
    default: transcript_row("*", ui::kGrey, chat); break;
  }
  ui::text_wrapped(chat.text);
}

// Only the lines in sight are laid out; the others take the height they had when last drawn at
// this width (or a guess), so a conversation of any length costs a frame the same.
void player_conversation_list(const recording::RecordingFile& file, uint64_t position,
                              ConversationLayout& layout) {
  const float width = ImGui::GetContentRegionAvail().x;
  if (width != layout.width || layout.heights.size() != file.conversation.size()) {
    layout.width = width;
    layout.heights.assign(file.conversation.size(), 0.0f);
  }
  // Follows the lines as playback reaches them, unless the user scrolled up to read.
  const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
  const float guess = 2 * ImGui::GetTextLineHeightWithSpacing();
  const float seen_top = ImGui::GetScrollY();
  const float seen_bottom = seen_top + ImGui::GetWindowHeight();
  float y = ImGui::GetCursorPosY();
  for (size_t i = 0; i < file.conversation.size(); ++i) {
    const recording::RecordedChat& chat = file.conversation[i];
    if (chat.timestamp_ms > position) continue;
    float height = layout.heights[i] > 0 ? layout.heights[i] : guess;
    if (y + height >= seen_top && y <= seen_bottom) {
      ImGui::SetCursorPosY(y);
      conversation_line(chat);
      height = layout.heights[i] = std::max(1.0f, ImGui::GetCursorPosY() - y);
    }
    y += height;
  }
  ImGui::SetCursorPosY(y);
  ImGui::Dummy(ImVec2(0, 0));  // the list's whole height, for the scroll bar
  if (at_bottom) ImGui::SetScrollHereY(1.0f);
}

void player_side_panel(PlayerApp& app, uint64_t position) {
  camera_with_caption(app.camera_textures[1], "Cliente");
  camera_with_caption(app.camera_textures[0], "Técnico");
  ui::text("Conversa", FontSpec{13, FontStyle::Bold}, ui::kTitleBlue);
  if (ImGui::BeginChild("##conversa", ImVec2(0, 0))) player_conversation_list(*app.state.recording, position, app.conversation_layout);
  ImGui::EndChild();
}

// The side panel's width in a window `full_width` wide: the chosen one, within what the window
// allows. The choice itself stays for when the window is wide again.
float side_width_shown(float chosen, float full_width) {
  return std::clamp(chosen, kMinSideWidth, std::max(kMinSideWidth, full_width - kMinCentralWidth));
}

// The left edge of the side panel, dragged to resize it: a drag starts from the width shown.
void side_panel_grip(PlayerApp& app, ImVec2 pos, float height, float full_width) {
  // Within the panel's padding, where its content is clipped away.
  ImGui::PushClipRect(pos, ImVec2(pos.x + 6, pos.y + height), false);
  ImGui::SetCursorScreenPos(pos);
  ui::invisible_button("##divisa", ImVec2(6, height));
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  if (ImGui::IsItemActive() && ImGui::GetIO().MouseDelta.x != 0) {
    app.side_width = side_width_shown(side_width_shown(app.side_width, full_width) - ImGui::GetIO().MouseDelta.x,
                                      full_width);
  }
  ImGui::PopClipRect();
}

// ---- centre

// Centred in the current area, `size` points large.
void centred_picture(const render::Texture& texture, ImVec2 size, const char* name) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 area = ImGui::GetCursorScreenPos();
  const ImVec2 min(std::floor(area.x + (avail.x - size.x) / 2), std::floor(area.y + (avail.y - size.y) / 2));
  ImGui::SetCursorScreenPos(min);
  texture.draw(size);
  ui::record_last_item(render::RecordedKind::Image, name, ui::kWhite);
}

void centred_text(std::string_view text, UiColor color) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  const ImVec2 area = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(area.x + (avail.x - size.x) / 2, area.y + (avail.y - size.y) / 2));
  ui::text(text, FontSpec{}, color);
}

void player_camera_column(const std::optional<render::Texture>& texture, const char* who, float height) {
  const float width = ImGui::GetContentRegionAvail().x;
  const auto centre_next = [width](float item_width) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - item_width) / 2));
  };
  centre_next(ImGui::CalcTextSize(who).x);
  ui::text(who, FontSpec{}, kPlaceholder);
  if (!texture) {
    centre_next(ImGui::CalcTextSize("câmera desligada").x);
    ui::text("câmera desligada", FontSpec{}, kCameraOff);
    return;
  }
  const float left = std::max(0.0f, height - ImGui::GetCursorPosY());
  const float scale = picture_scale(width, left, texture->width(), texture->height(), true);
  const ImVec2 size(texture->width() * scale, texture->height() * scale);
  centre_next(size.x);
  texture->draw(size);
  ui::record_last_item(render::RecordedKind::Image, std::string("câmera ") + who, ui::kWhite);
}

void player_camera_view(const PlayerApp& app) {
  const float height = ImGui::GetContentRegionAvail().y;
  if (ImGui::BeginTable("##cameras", 2, ImGuiTableFlags_SizingStretchSame)) {
    ImGui::TableNextColumn();
    player_camera_column(app.camera_textures[1], "Cliente", height);
    ImGui::TableNextColumn();
    player_camera_column(app.camera_textures[0], "Técnico", height);
    ImGui::EndTable();
  }
}

void player_screen_panel(const PlayerApp& app) {
  if (app.state.recording->header.mode == vantoria_core::wire::RecordingMode::CallOnly) {
    player_camera_view(app);
    return;
  }
  const render::Texture* texture = app.screen_texture.texture();
  if (!texture) {
    centred_text("sem imagem da tela neste ponto", kPlaceholder);
    return;
  }
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float w = static_cast<float>(texture->width());
  const float h = static_cast<float>(texture->height());
  const float scale = picture_scale(avail.x, avail.y, w, h, false);
  centred_picture(*texture, ImVec2(std::floor(w * scale), std::floor(h * scale)), "gravacao-tela");
}

}  // namespace

float picture_scale(float area_width, float area_height, float width, float height, bool enlarge) {
  const float by_width = area_width / width;
  const float by_height = area_height / height;
  float scale = std::isnan(by_height) ? by_width : std::isnan(by_width) ? by_height : std::min(by_width, by_height);
  if (!enlarge) scale = std::min(scale, 1.0f);
  return scale > 0 ? scale : 0.0f;
}

std::string player_info_text(const recording::RecHeader& header, bool interrupted, const std::string& started_text) {
  const bool call_only = header.mode == vantoria_core::wire::RecordingMode::CallOnly;
  std::string text = std::string(call_only ? "áudio e vídeo da chamada" : "sessão completa") +
                     " · dispositivo " + header.peer + " · início " + started_text;
  if (interrupted) text += " · gravação interrompida (programa fechado no meio)";
  return text;
}

void player_panels(PlayerApp& app, render::GuiContext& gui) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 origin = viewport->WorkPos;
  const ImVec2 full = viewport->WorkSize;

  // The top bar takes the height of its content (measured by ImGui from the last frame).
  ImGui::SetNextWindowPos(origin);
  ImGui::SetNextWindowSize(ImVec2(full.x, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin("##barra", nullptr, kPanelFlags | ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::PopStyleVar();
  player_info_panel(app, gui);
  const float top = std::min(ImGui::GetWindowHeight(), full.y);
  // The bar takes its new height one frame late: when its content changed (a status line came
  // or went), draw once more so that nothing stays hidden under the panels until the next input.
  const float content_height = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y;
  if (content_height != app.bar_content_height) {
    app.bar_content_height = content_height;
    gui.request_repaint();
  }
  ImGui::End();

  const bool full_recording = app.state.recording->header.mode == vantoria_core::wire::RecordingMode::Full;
  const float body = full.y - top;
  float right = origin.x + full.x;
  if (full_recording) {
    const float side = side_width_shown(app.side_width, full.x);
    const ImVec2 pos(right - side, origin.y + top);
    if (begin_panel("##lateral", pos, ImVec2(side, body))) {
      const uint64_t position = player_position(app.state, PlayerInstant::clock::now());
      const ImVec2 content = ImGui::GetCursorScreenPos();
      side_panel_grip(app, pos, body, full.x);
      ImGui::SetCursorScreenPos(content);
      player_side_panel(app, position);
    }
    ImGui::End();
    right = pos.x;
  }
  if (begin_panel("##tela", ImVec2(origin.x, origin.y + top), ImVec2(right - origin.x, body), kScreenFill,
                  ImVec2(0, 0))) {
    player_screen_panel(app);
  }
  ImGui::End();
}

}  // namespace vantoria_app::player
