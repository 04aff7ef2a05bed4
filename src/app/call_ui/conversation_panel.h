#pragma once
// The conversation and call panel, drawn by both windows with the same code into their current
// ImGui window: the call controls, the peer's devices, the camera pictures, the conversation, the
// line to type in and "Salvar conversa". The support window passes "cliente" and is_support; the
// client window "suporte".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/call/call_state.h"
#include "app/call_ui/device_switch.h"
#include "app/call_ui/panel_rules.h"
#include "app/render/gui_context.h"

namespace vantoria_app::call_ui {

// Owned by the window, one per window; it lives as long as the window.
struct ConversationPanelState {
  std::optional<render::Texture> remote_texture;  // "camera-remota"
  std::optional<render::Texture> local_texture;   // "camera-local"
  std::string input_text;
  std::optional<PanelStatus> panel_status;
  uint64_t remote_seq = 0;
  uint64_t local_seq = 0;
  uint64_t shown_revision = 0;
  bool focus_input = false;  // give the keyboard back to the input line in the next frame
  DeviceSwitch device_switch;  // the microphone and camera buttons; also the client's call prompt
};
using CallUiState = ConversationPanelState;

// Brings both camera textures up to date; a texture is touched only when its picture changed.
// Called once per frame before the panel is drawn.
void update_camera_textures(ConversationPanelState& state, render::GuiContext& gui, call::CallState& call);
// One camera texture after a change: freed, updated in place (same size) or made anew.
void upload_camera_texture(render::GuiContext& gui, std::optional<render::Texture>& texture, std::string_view name,
                           const call::FrameChange& change);

// The panel, into the current ImGui window; clears the unread count while it is drawn.
void conversation_panel(ConversationPanelState& state, render::GuiContext& gui, call::CallState& call,
                        std::string_view peer_word, bool is_support);

}  // namespace vantoria_app::call_ui
