#include "app/call_ui/conversation_panel.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <vector>

#include "app/call/call_messages.h"
#include "app/call/chat.h"
#include "app/render/ui.h"
#include "platform/console/local_time.h"

namespace vantoria_app::call_ui {

namespace ui = render::ui;
using render::FontSpec;

namespace {

constexpr FontSpec kPeerLineFont{12};
constexpr FontSpec kSmallFont{11};
constexpr const char* kInputId = "##entrada";

bool enter_pressed(const render::GuiContext& gui) {
  return std::any_of(gui.events().begin(), gui.events().end(), [](const render::UiEvent& event) {
    const auto* key = std::get_if<render::KeyEvent>(&event);
    return key && key->pressed && key->key == render::KeyName::Enter;
  });
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }


void call_row(ConversationPanelState& state, call::CallState& call, const call::CallSnapshot& snapshot,
              const PanelAvailability& available, std::string_view peer_word, bool is_support) {
  // While a device opens, both switches wait for it.
  const bool switchable = available.call_row && !state.device_switch.busy();
  // Refusals of the two switches are not shown: a device that fails shows as the device error.
  const bool mic = snapshot.mic_on
                       ? ui::colored_button("Desligar microfone", ui::kRed, ui::kWhite, {}, FontSpec{}, switchable)
                       : ui::button("Ligar microfone", {}, FontSpec{}, switchable);
  if (mic) state.device_switch.start(call, [on = !snapshot.mic_on](call::CallState& c) { call::set_microphone(c, on); });
  ui::same_line_if_room(ui::button_width(snapshot.camera_on ? "Desligar câmera" : "Ligar câmera"));
  const bool cam = snapshot.camera_on
                       ? ui::colored_button("Desligar câmera", ui::kRed, ui::kWhite, {}, FontSpec{}, switchable)
                       : ui::button("Ligar câmera", {}, FontSpec{}, switchable);
  if (cam) state.device_switch.start(call, [on = !snapshot.camera_on](call::CallState& c) { call::set_camera(c, on); });
  if (!is_support) return;
  ui::same_line_if_room(ui::button_width("Convidar"));
  const bool invite = ui::button("Convidar", {}, FontSpec{}, available.call_row);
  ui::hover_text(invite_hover(peer_word));
  if (invite) {
    if (std::optional<PanelStatus> refused = send_call_invite(call)) state.panel_status = std::move(refused);
  }
}

void level_bar(float level) {
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(at, ImVec2(at.x + width, at.y + 4), ui::to_u32(ui::kCardBorder));
  list->AddRectFilled(at, ImVec2(at.x + width * std::clamp(level, 0.0f, 1.0f), at.y + 4), ui::to_u32(ui::kGreen));
  ImGui::Dummy(ImVec2(width, 4));
}

void camera_picture(const render::Texture& texture, DrawSize size, const char* name, const std::string& caption) {
  texture.draw(ImVec2(size.width, size.height));
  ui::record_last_item(render::RecordedKind::Image, name, ui::kWhite);
  ui::text(caption, kSmallFont, ui::kGrey);
}

PictureSize picture_size(const render::Texture& texture) { return PictureSize{texture.width(), texture.height()}; }

std::string time_label(uint64_t time_ms) {
  return message_time_label(vantoria_platform::console::format_local_time(time_ms));
}

void message_list(const std::vector<call::ConversationEntry>& entries, std::string_view peer_word, bool changed) {
  if (entries.empty()) ui::text("nenhuma mensagem ainda", FontSpec{}, ui::kGrey);
  for (const call::ConversationEntry& entry : entries) {
    if (entry.sender == call::kSenderNote) {
      ui::text_wrapped(time_label(entry.time_ms) + " · " + entry.text, kSmallFont, ui::kGrey);
      continue;
    }
    if (entry.sender == call::kSenderOwn) {
      ui::text("Você", FontSpec{}, ui::kTitleBlue);
    } else {
      ui::text(peer_word, FontSpec{}, ui::kGreen);
    }
    ImGui::SameLine();
    ui::text(time_label(entry.time_ms), kSmallFont, ui::kGrey);
    ui::text_wrapped(entry.text);
  }
  if (changed) ImGui::SetScrollHereY(1.0f);
}

void send_typed_line(ConversationPanelState& state, call::CallState& call) {
  state.focus_input = true;
  if (blank(state.input_text)) return;
  if (std::optional<std::string> refused = call::submit_chat(call, state.input_text)) {
    state.panel_status = PanelStatus{std::move(*refused), false};
    return;
  }
  state.input_text.clear();
  state.panel_status.reset();
}

}  // namespace

void upload_camera_texture(render::GuiContext& gui, std::optional<render::Texture>& texture, std::string_view name,
                           const call::FrameChange& change) {
  std::optional<PictureSize> size;
  if (texture && texture->valid()) size = picture_size(*texture);
  switch (camera_texture_step(change, size)) {
    case CameraTextureStep::Keep:
      return;
    case CameraTextureStep::Free:
      texture.reset();
      return;
    case CameraTextureStep::UpdateInPlace: {
      const call::Frame& picture = std::get<call::Frame>(change);
      const std::vector<uint8_t> rgba = camera_rgba(picture);
      texture->update(0, 0, picture.width, picture.height, rgba.data(), size_t{picture.width} * 4);
      return;
    }
    case CameraTextureStep::Create: {
      const call::Frame& picture = std::get<call::Frame>(change);
      const std::vector<uint8_t> rgba = camera_rgba(picture);
      texture.reset();  // the old one is freed before the new one takes memory
      if (rgba.size() < size_t{picture.width} * picture.height * 4) return;
      texture = gui.create_texture(picture.width, picture.height, rgba.data(), size_t{picture.width} * 4, name);
      if (!texture->valid()) texture.reset();
      return;
    }
  }
}

void update_camera_textures(ConversationPanelState& state, render::GuiContext& gui, call::CallState& call) {
  upload_camera_texture(gui, state.remote_texture, "camera-remota", call::take_remote_frame_if_changed(call, state.remote_seq));
  upload_camera_texture(gui, state.local_texture, "camera-local", call::take_local_frame_if_changed(call, state.local_seq));
}

void conversation_panel(ConversationPanelState& state, render::GuiContext& gui, call::CallState& call,
                        std::string_view peer_word, bool is_support) {
  const call::CallSnapshot snapshot = call::call_snapshot(call);
  const PanelAvailability available = panel_availability(snapshot);

  call_row(state, call, snapshot, available, peer_word, is_support);
  if (snapshot.mic_on) level_bar(snapshot.mic_level);
  ui::text(peer_media_line(snapshot.peer_media, peer_word), kPeerLineFont, ui::kGrey);
  if (snapshot.device_error) {
    // Wrapped, with "ok" beside it only where it fits: a long error must not push it out of reach.
    ui::text_wrapped(*snapshot.device_error, FontSpec{}, ui::kRed);
    ui::same_line_if_room(ui::button_width("ok"));
    if (ui::button("ok")) call::clear_device_error(call);
  }
  if (state.panel_status) {
    ui::text_wrapped(state.panel_status->text, FontSpec{}, state.panel_status->ok ? ui::kGreen : ui::kRed);
  }
  ImGui::Dummy(ImVec2(0, 4));

  const float width = ImGui::GetContentRegionAvail().x;
  if (state.remote_texture) {
    camera_picture(*state.remote_texture, remote_picture_size(width, picture_size(*state.remote_texture)),
                   "camera-remota", "câmera do " + std::string(peer_word));
  }
  if (state.local_texture && snapshot.camera_on) {
    camera_picture(*state.local_texture, local_picture_size(width, picture_size(*state.local_texture)), "camera-local",
                   "sua câmera");
  }
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 6));

  std::vector<call::ConversationEntry> entries;
  bool changed = false;
  {
    call::CallLock fields(call);
    fields->conversation.unread = 0;
    entries.assign(fields->conversation.entries.begin(), fields->conversation.entries.end());
    changed = fields->conversation.revision != state.shown_revision;
    state.shown_revision = fields->conversation.revision;
  }
  // The line to write in and its buttons stay in view in a small window: the list gives up its
  // room first, down to one line.
  const float one_line = ImGui::GetTextLineHeightWithSpacing() + 2 * ImGui::GetStyle().WindowPadding.y;
  const float list_height = std::max(ImGui::GetContentRegionAvail().y - 86, one_line);
  if (ImGui::BeginChild("##mensagens", ImVec2(0, list_height), true)) message_list(entries, peer_word, changed);
  ImGui::EndChild();

  bool send = false;
  const char* hint = available.conversation ? "escreva e tecle Enter" : "sem sessão";
  if (available.conversation && ImGui::GetActiveID() == ImGui::GetID(kInputId) && enter_pressed(gui)) send = true;
  if (state.focus_input && available.conversation) {
    ImGui::SetKeyboardFocusHere();
    state.focus_input = false;
  }
  ImGui::SetNextItemWidth(-FLT_MIN);
  ImGui::BeginDisabled(!available.conversation);
  if (ImGui::InputTextWithHint(kInputId, hint, &state.input_text, ImGuiInputTextFlags_EnterReturnsTrue)) send = true;
  ImGui::EndDisabled();
  ui::record_last_item(render::RecordedKind::Input, state.input_text.empty() ? hint : state.input_text, ui::kGrey);

  if (ui::button("Enviar", {}, FontSpec{}, available.conversation)) send = true;
  ImGui::SameLine();
  const bool save = ui::button("Salvar conversa");
  ui::hover_text("grava a conversa em " + conversations_dir().string());

  if (send && available.conversation) {
    // The line is read again from the state when the field takes the focus back.
    if (ImGui::GetActiveID() == ImGui::GetID(kInputId)) ImGui::ClearActiveID();
    send_typed_line(state, call);
  }
  if (save) {
    const std::string transcript = conversation_transcript(call, peer_word);
    state.panel_status = save_conversation(transcript, conversations_dir(),
                                           vantoria_platform::console::format_local_time(call::now_millis()));
  }
}

}  // namespace vantoria_app::call_ui
