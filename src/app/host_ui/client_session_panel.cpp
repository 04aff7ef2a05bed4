#include <imgui.h>

#include <algorithm>
#include <cfloat>

#include "app/call/call_messages.h"
#include "app/host_ui/client_panels.h"
#include "app/render/brand_only_app.h"
#include "app/render/gui_context.h"
#include "app/render/ui.h"

namespace vantoria_app::host_ui {

namespace ui = render::ui;
using render::FontSpec;
using render::FontStyle;

namespace {

using render::kPanelFlags;

void session_status_line(const HostStatus::InSession& session) {
  ImGui::BeginGroup();
  ui::text("Atendimento em andamento", FontSpec{13, FontStyle::Bold}, ui::kTitleBlue);
  ui::text(session_line(session.direct_link, session.session_started, Clock::now()),
           FontSpec{12, FontStyle::Regular}, ui::kGrey);
  ImGui::EndGroup();
}

float button_width(const char* label) {
  return ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
}

// Laid out from the right edge leftwards, centred on the row's height.
void session_buttons(HostUiApp& app, float row_top, float row_height, float right_edge) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const bool with_conversation = !app.conversation.open;
  float width = button_width("Encerrar");
  if (with_conversation) width += spacing + button_width("Conversa");
  const float height = ImGui::GetFrameHeight();
  ImGui::SetCursorScreenPos(ImVec2(right_edge - width, row_top + (row_height - height) / 2));
  if (with_conversation) {
    if (ui::button("Conversa") && !app.conversation.open) open_conversation(app.conversation, Clock::now());
    ImGui::SameLine();
  }
  if (ui::button("Encerrar")) {
    (void)app.command_tx.try_send(HostCommand{HostCommand::EndSession{}});
  }
}

}  // namespace

void client_session_panel(HostUiApp& app, const HostStatus::InSession& session) {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float right_edge = top.x + ImGui::GetContentRegionAvail().x;
  ImGui::BeginGroup();
  client_status_line(ui::kBlue, "");
  ImGui::SameLine();
  session_status_line(session);
  ImGui::EndGroup();
  const float row_height = ImGui::GetItemRectSize().y;
  const ImVec2 after = ImGui::GetCursorScreenPos();
  session_buttons(app, top.y, row_height, right_edge);
  ImGui::SetCursorScreenPos(after);
}

void call_invitation_prompt(const call::CallInviteFlags& invite, call::CallState& call, call_ui::DeviceSwitch& devices) {
  if (invite.audio) {
    if (ui::primary_button("Ligar microfone", ImVec2(120, 34))) {
      devices.start(call, [](call::CallState& c) { call::set_microphone(c, true); });
    }
    ImGui::SameLine();
  }
  if (invite.video) {
    if (ui::button("Ligar câmera")) devices.start(call, [](call::CallState& c) { call::set_camera(c, true); });
    ImGui::SameLine();
  }
  if (ui::button("Agora não")) {
    {
      auto fields = call::lock_call_state(call);
      fields->pending_invite.reset();
    }
    call::request_repaint(call);
  }
}

void client_conversation_window(HostUiApp& app, render::GuiContext& gui,
                                const std::optional<call::CallInviteFlags>& invite) {
  if (invite && app.call_state) {
    ImGui::Dummy(ImVec2(0, 4));
    ui::text_wrapped(invitation_text(*invite), FontSpec{13, FontStyle::Bold}, ui::kTitleBlue);
    call_invitation_prompt(*invite, *app.call_state, app.call_ui.device_switch);
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::Dummy(ImVec2(0, 3));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 3));
  }
  ImGui::Dummy(ImVec2(0, 6));
  ui::text("Conversa com o suporte", FontSpec{13, FontStyle::Bold}, ui::kTitleBlue);
  ui::text("esta janela não aparece na tela que o suporte vê", FontSpec{11, FontStyle::Regular}, ui::kGrey);
  ImGui::Dummy(ImVec2(0, 2));
  if (app.call_state) call_ui::conversation_panel(app.call_ui, gui, *app.call_state, "suporte", false);
}

float recording_banner_panel(vantoria_core::wire::RecordingMode mode) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  constexpr float kMargin = 8;
  const FontSpec font{13, FontStyle::Bold};
  const std::string text = recording_banner_text(mode);
  // The band grows to the wrapped text: the conversation window is narrower than one line.
  const float wrap_width = std::max(viewport->WorkSize.x - 2 * kMargin, 1.0f);
  ImFont* face = nullptr;
  if (auto* gui = render::current_gui()) face = gui->font(font);
  const float text_height =
      face ? face->CalcTextSizeA(face->FontSize, FLT_MAX, wrap_width, text.data(), text.data() + text.size()).y
           : ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, wrap_width).y;
  const float height = std::max(20.0f, text_height + 2 * kMargin);
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kMargin, kMargin));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::to_vec4(ui::kRed));
  if (ImGui::Begin("##gravando", nullptr, kPanelFlags)) {
    ui::text_wrapped(text, font, ui::kWhite);
    // The separator line along the band's lower edge.
    const ImVec2 min = ImGui::GetWindowPos();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, min.y + height - 1), ImVec2(min.x + viewport->WorkSize.x, min.y + height - 1),
                                        ImGui::GetColorU32(ImGuiCol_Separator));
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  return height;
}

bool begin_central_panel(const char* name, float top) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x, viewport->WorkPos.y + top));
  ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, std::max(0.0f, viewport->WorkSize.y - top)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  const bool open = ImGui::Begin(name, nullptr, kPanelFlags & ~ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleVar(2);
  return open;
}

void end_central_panel() { ImGui::End(); }

}  // namespace vantoria_app::host_ui
