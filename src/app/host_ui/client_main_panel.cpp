#include <imgui.h>

#include <algorithm>

#include "app/host_ui/admin_relaunch.h"
#include "app/host_ui/client_panels.h"
#include "app/host_ui/unattended_dialog.h"
#include "app/log/log_events.h"
#include "app/render/brand.h"
#include "app/render/ui.h"

namespace vantoria_app::host_ui {

namespace ui = render::ui;
using render::FontSpec;
using render::FontStyle;

namespace {

constexpr const char* kTarget = "vantoria_app::host_ui";
constexpr UiColor kSessionFill{232, 241, 252};
constexpr float kFrameMargin = 6;

// The gap between two rows of the panel; `space` adds to it.
constexpr float kRowGap = 3;

void space(float height) { ImGui::Dummy(ImVec2(0, std::max(height - kRowGap, 0.0f))); }

void separator_block() {
  space(8 + 3);
  ImGui::Separator();
  space(3 + 6);
}

void send_command(HostUiApp& app, HostCommand command) {
  // Never waits: a full or closed queue drops the command.
  (void)app.command_tx.try_send(std::move(command));
}

// A frame with a 6-point margin, a fill and a 1-point border around what is drawn in its scope,
// as wide as the space available.
class GroupFrame {
 public:
  GroupFrame(UiColor fill, UiColor border) : fill_(fill), border_(border) {
    draw_ = ImGui::GetWindowDrawList();
    draw_->ChannelsSplit(2);
    draw_->ChannelsSetCurrent(1);
    start_ = ImGui::GetCursorScreenPos();
    width_ = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorScreenPos(ImVec2(start_.x + kFrameMargin, start_.y + kFrameMargin));
    ImGui::BeginGroup();
    ImGui::PushItemWidth(width_ - 2 * kFrameMargin);
  }
  ~GroupFrame() {
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    const ImVec2 end(start_.x + width_, ImGui::GetItemRectMax().y + kFrameMargin);
    draw_->ChannelsSetCurrent(0);
    const float rounding = ImGui::GetStyle().FrameRounding;
    draw_->AddRectFilled(start_, end, ui::to_u32(fill_), rounding);
    draw_->AddRect(start_, end, ui::to_u32(border_), rounding, 0, 1.0f);
    draw_->ChannelsMerge();
    ImGui::SetCursorScreenPos(start_);
    ImGui::Dummy(ImVec2(width_, end.y - start_.y));
  }
  GroupFrame(const GroupFrame&) = delete;
  GroupFrame& operator=(const GroupFrame&) = delete;
  float inner_width() const { return width_ - 2 * kFrameMargin; }

 private:
  UiColor fill_;
  UiColor border_;
  ImDrawList* draw_ = nullptr;
  ImVec2 start_;
  float width_ = 0;
};

void copy_to_clipboard(const std::string& text) { ImGui::SetClipboardText(text.c_str()); }

void copy_id_button(HostUiApp& app) {
  const std::string shown = vantoria_core::id::format_device_id(app.device_id);
  ui::text(shown, FontSpec{24, FontStyle::Bold}, ui::kTitleBlue);
  ImGui::SameLine();
  if (ui::button("Copiar##id")) {
    copy_to_clipboard(shown);
    app.client_notice = ClientNotice{true, "ID copiado"};
  }
}

void copy_password_button(HostUiApp& app, const std::string& password) {
  ui::text(password, FontSpec{24, FontStyle::Mono});
  ImGui::SameLine();
  if (ui::button("Copiar##senha")) {
    copy_to_clipboard(password);
    app.client_notice = ClientNotice{true, "senha copiada"};
  }
}

void id_password_block(HostUiApp& app, const HostStatus& status) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(7, 6));  // 14 between columns, 12 between rows
  if (ImGui::BeginTable("##id-senha", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ui::caption("Seu ID");
    ImGui::TableNextColumn();
    copy_id_button(app);

    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ui::caption("Senha");
    ImGui::TableNextColumn();
    const PasswordRow row = password_row(status, app.unattended_active);
    switch (row.kind) {
      case PasswordRow::Kind::SessionPassword:
        copy_password_button(app, row.password);
        break;
      case PasswordRow::Kind::Fixed:
        ui::text("fixa (guardada no cofre)", FontSpec{16, FontStyle::Regular}, ui::kGrey);
        break;
      case PasswordRow::Kind::None:
        ui::text("—", FontSpec{24, FontStyle::Regular}, ui::kGrey);
        break;
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

void remote_control_checkbox(HostUiApp& app) {
  if (!ui::checkbox("Permitir que o suporte controle o mouse e o teclado", &app.allow_control)) return;
  send_command(app, HostCommand{HostCommand::SetRemoteControl{app.allow_control}});
  app.device_config.allow_control = app.allow_control;
  auto saved = app.platform.save_device_config(app.device_config);
  if (!saved) {
    log::log_warn(kTarget, "não foi possível salvar a configuração: " + saved.error().display());
  }
}

void admin_section(HostUiApp& app, render::GuiContext& gui) {
  separator_block();
  ui::text("Permissões", FontSpec{13, FontStyle::Bold}, ui::kTitleBlue);
  ui::text_wrapped(
      "para o suporte conseguir usar janelas do sistema e programas abertos como administrador, "
      "reabra com permissão de administrador",
      FontSpec{12, FontStyle::Regular}, ui::kGrey);
  space(4);
  // Disabled while pkexec waits for the user.
  if (ui::button("Reabrir como administrador", {}, FontSpec{}, !app.relaunch_rx)) start_admin_relaunch(app, gui.repaint());
}

void unattended_section(HostUiApp& app, render::GuiContext& gui) {
  separator_block();
  ui::text("Acesso sem supervisão", FontSpec{13, FontStyle::Bold}, ui::kTitleBlue);
  ui::text_wrapped(app.unattended_active
                       ? "ativado: o suporte entra com uma senha fixa, sem precisar de você na frente"
                       : "desativado: cada atendimento usa a senha que aparece acima",
                   FontSpec{12, FontStyle::Regular}, ui::kGrey);
  space(4);
  fixed_password_dialog(app, gui.repaint());
}

void transfers_section(HostUiApp& app) {
  if (!app.transfers) return;
  const auto rows = latest_transfers(*app.transfers);
  if (rows.empty()) return;
  space(10);
  ui::text("Arquivos", FontSpec{13, FontStyle::Bold}, ui::kTitleBlue);
  for (const auto& row : rows) {
    const DotLine line = transfer_line(row);
    client_status_line(line.color, line.text);
    if (auto fraction = transfer_fraction(row)) ImGui::ProgressBar(*fraction, ImVec2(-1, 6), "");
  }
}

}  // namespace

void client_status_line(UiColor color, std::string_view text) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float row = std::max(14.0f, ImGui::GetTextLineHeight());
  ImGui::Dummy(ImVec2(14, row));
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 7, at.y + row / 2), 5, ui::to_u32(color));
  ui::record_last_item(render::RecordedKind::Image, "•", color);
  if (text.empty()) return;
  ImGui::SameLine();
  // A stop reason or a file name can be wider than the window: it wraps, read whole.
  ui::text_wrapped(text);
}

void client_main_panel(HostUiApp& app, const HostStatus& status, std::optional<std::chrono::nanoseconds> retry_left,
                       render::GuiContext& gui, render::Frame&) {
  // Rows as close as the window's own size (460 x 520) needs to show all of the wait at once.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, kRowGap));
  if (const auto* session = std::get_if<HostStatus::InSession>(&status.value)) {
    // First who is connected and the way out of it; the rest may scroll below.
    space(6);
    GroupFrame card(kSessionFill, ui::kBlue);
    client_session_panel(app, *session);
  }
  space(6);
  render::brand_header("Este computador vai receber suporte");
  space(8);
  {
    GroupFrame card(ui::kWhite, ui::kCardBorder);
    id_password_block(app, status);
  }
  space(4);
  ui::caption("Passe o ID e a senha para quem vai te atender.");
  space(8);
  const DotLine line = status_line(status, retry_left);
  client_status_line(line.color, line.text);
  if (auto wrong = wrong_password_line(status)) ui::text_wrapped(*wrong, {}, ui::kOrange);
  if (app.session_end_line) ui::text(*app.session_end_line);
  space(6);
  remote_control_checkbox(app);
  if (!app.is_admin) admin_section(app, gui);
  unattended_section(app, gui);
  if (app.client_notice) {
    space(2);
    ui::text_wrapped(app.client_notice->text, {}, app.client_notice->ok ? ui::kGreen : ui::kRed);
  }
  transfers_section(app);
  ImGui::PopStyleVar();
}

}  // namespace vantoria_app::host_ui
