#include <imgui.h>
#include <imgui_internal.h>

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

constexpr const char* kMicOffer = "Ligar microfone";
constexpr const char* kMicOn = "microfone ligado";
constexpr const char* kCameraOffer = "Ligar câmera";
constexpr const char* kCameraOn = "câmera ligada";

// A press that begins in this frame reaches no widget; a press already held ends as it would
// (its widget was aimed at before anything moved).
void hold_new_clicks() {
  ImGuiIO& io = ImGui::GetIO();
  for (int button = 0; button < IM_ARRAYSIZE(io.MouseClicked); ++button) {
    io.MouseClicked[button] = false;
    io.MouseDoubleClicked[button] = false;
    io.MouseClickedCount[button] = 0;
  }
}

void session_status_line(const HostStatus::InSession& session) {
  ImGui::BeginGroup();
  ui::text("Atendimento em andamento", FontSpec{13, FontStyle::Bold}, ui::kTitleBlue);
  ui::text(session_line(session.direct_link, session.session_started, Clock::now()),
           FontSpec{12, FontStyle::Regular}, ui::kGrey);
  ImGui::EndGroup();
}

float session_buttons_width(const HostUiApp& app) {
  float width = ui::button_width("Encerrar");
  if (!app.conversation.open) width += ImGui::GetStyle().ItemSpacing.x + ui::button_width("Conversa");
  return width;
}

// Laid out from the right edge leftwards, centred on the row's height.
void session_buttons(HostUiApp& app, float row_top, float row_height, float right_edge) {
  const bool with_conversation = !app.conversation.open;
  const float width = session_buttons_width(app);
  const float height = ImGui::GetFrameHeight();
  ImGui::SetCursorScreenPos(ImVec2(right_edge - width, row_top + (row_height - height) / 2));
  if (with_conversation) {
    if (ui::button("Conversa") && !app.conversation.open) open_conversation(app.conversation, Clock::now());
    ImGui::SameLine();
  }
  if (ui::button("Encerrar")) {
    (void)app.command_tx.try_send(HostCommand{HostCommand::EndSession{}});
    app.end_requested = true;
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
  const float status_right = ImGui::GetItemRectMax().x;
  ImVec2 after = ImGui::GetCursorScreenPos();
  if (status_right + ImGui::GetStyle().ItemSpacing.x + session_buttons_width(app) <= right_edge) {
    session_buttons(app, top.y, row_height, right_edge);
  } else {
    // A narrow window: the buttons go below the status instead of over it.
    session_buttons(app, after.y, ImGui::GetFrameHeight(), right_edge);
    after.y += ImGui::GetFrameHeightWithSpacing();
  }
  ImGui::SetCursorScreenPos(after);
}

void call_invitation_prompt(const PromptView& view, call::CallState& call, call_ui::DeviceSwitch& devices) {
  // Each button as wide as the longer of its two labels, so that one turning into the other
  // moves nothing.
  const float padding = 2 * ImGui::GetStyle().FramePadding.x;
  const FontSpec bold{13, FontStyle::Bold};
  const float mic_width =
      std::max({120.0f, ui::text_width(kMicOffer, bold) + padding, ui::text_width(kMicOn, bold) + padding});
  const float camera_width = std::max(ui::text_width(kCameraOffer, {}), ui::text_width(kCameraOn, {})) + padding;
  // While a device opens, both wait for it.
  const bool switchable = !devices.busy();
  bool first = true;
  auto place = [&first](float width) {
    if (!first) ui::same_line_if_room(width);
    first = false;
  };
  if (view.microphone != PromptButton::Absent) {
    place(mic_width);
    const bool offer = view.microphone == PromptButton::Offer;
    const std::string label = std::string(offer ? kMicOffer : kMicOn) + "##convite-microfone";
    if (ui::primary_button(label, ImVec2(mic_width, 34), offer && switchable)) {
      devices.start(call, [](call::CallState& c) { call::set_microphone(c, true); });
    }
  }
  if (view.camera != PromptButton::Absent) {
    place(camera_width);
    const bool offer = view.camera == PromptButton::Offer;
    const std::string label = std::string(offer ? kCameraOffer : kCameraOn) + "##convite-camera";
    if (ui::button(label, ImVec2(camera_width, 0), FontSpec{}, offer && switchable)) {
      devices.start(call, [](call::CallState& c) { call::set_camera(c, true); });
    }
  }
  place(ui::text_width("Agora não", {}) + padding);
  if (ui::button("Agora não##convite")) {
    {
      auto fields = call::lock_call_state(call);
      fields->pending_invite.reset();
    }
    call::request_repaint(call);
  }
}

void client_conversation_window(HostUiApp& app, render::GuiContext& gui, const call::CallSnapshot& snapshot) {
  const std::optional<PromptView> prompt =
      prompt_view(app.call_prompt, snapshot.pending_invite, snapshot.mic_on, snapshot.camera_on);
  const auto double_click = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<float>(ImGui::GetIO().MouseDoubleClickTime));
  const uint64_t layout = conversation_layout_key(prompt, snapshot.mic_on, snapshot.camera_on);
  if (!clicks_taken(app.conversation_clicks, layout, Clock::now(), double_click)) hold_new_clicks();
  if (prompt && app.call_state) {
    ImGui::Dummy(ImVec2(0, 4));
    ui::text_wrapped(invitation_text(prompt->asked), FontSpec{13, FontStyle::Bold}, ui::kTitleBlue);
    call_invitation_prompt(*prompt, *app.call_state, app.call_ui.device_switch);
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

bool begin_central_panel(const char* name, float top, bool to_top) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x, viewport->WorkPos.y + top));
  ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, std::max(0.0f, viewport->WorkSize.y - top)));
  if (to_top) ImGui::SetNextWindowScroll(ImVec2(-1.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  const bool open = ImGui::Begin(name, nullptr, kPanelFlags & ~ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleVar(2);
  return open;
}

void end_central_panel() { ImGui::End(); }

}  // namespace vantoria_app::host_ui
