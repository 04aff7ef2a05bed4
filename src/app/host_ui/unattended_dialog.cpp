#include "app/host_ui/unattended_dialog.h"

#include <sodium.h>

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "app/host_ui/client_texts.h"
#include "app/identity/unattended.h"
#include "app/log/log_events.h"
#include "app/render/ui.h"

namespace vantoria_app::host_ui {

namespace ui = render::ui;
namespace sync = vantoria_core::sync;
using render::FontSpec;
using render::FontStyle;

namespace {

void wipe(std::string& text) {
  sodium_memzero(text.data(), text.size());
  text.clear();
}

// The window sleeps while the worker runs: once the verdict is sent, `repaint` wakes it to show it.
template <typename Body>
void start_worker(HostUiApp& app, render::RepaintHandle repaint, Body body) {
  auto channel = sync::make_oneshot<UnattendedResult>();
  try {
    std::thread([body = std::move(body), tx = std::move(channel.tx), repaint = std::move(repaint)]() mutable {
      body(std::move(tx));
      repaint.request_repaint();
    }).detach();
  } catch (const std::system_error& error) {
    app.client_notice = ClientNotice{false, std::string("não foi possível iniciar a tarefa: ") + error.what()};
    return;
  }
  app.password_result_rx = std::move(channel.rx);
}

void fixed_password_fields(HostUiApp& app) {
  constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX;
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4, 3));  // 8 between columns, 6 between rows
  if (ImGui::BeginTable("##senha-fixa", 2, kFlags)) {
    const struct {
      const char* label;
      const char* id;
      std::string* value;
    } rows[] = {{"senha fixa", "##senha-fixa-1", &app.fixed_password},
                {"confirmar", "##senha-fixa-2", &app.fixed_password_confirm}};
    for (const auto& row : rows) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ui::text(row.label);
      ImGui::TableNextColumn();
      ImGui::SetNextItemWidth(200);
      ImGui::InputText(row.id, row.value, ImGuiInputTextFlags_Password);
      ui::record_last_item(render::RecordedKind::Input, row.label, ui::kGrey);
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

}  // namespace

void store_fixed_password_thread(std::shared_ptr<vantoria_platform::vault::SecretStore> vault,
                                 vantoria_core::id::DeviceId device_id, std::string password,
                                 sync::Sender<HostCommand> host, sync::OneshotSender<UnattendedResult> tx) {
  auto key = identity::store_unattended_password(*vault, device_id.value, password);
  wipe(password);
  UnattendedResult result;
  if (key) {
    result.kind = UnattendedResult::Kind::Stored;
    result.key = std::make_shared<const vantoria_core::crypto::SecretKey>(std::move(*key));
    // A full queue is caught up by the host's own reading of the vault.
    (void)host.try_send(HostCommand{HostCommand::SetUnattended{result.key}});
  } else {
    result.error = key.error().display();
  }
  // A window that is gone drops the result: the key's last holder wipes it.
  tx.send(std::move(result));
}

void disable_unattended_thread(std::shared_ptr<vantoria_platform::vault::SecretStore> vault,
                               sync::Sender<HostCommand> host, sync::OneshotSender<UnattendedResult> tx) {
  auto removed = identity::remove_unattended_password(*vault);
  UnattendedResult result;
  if (removed) {
    result.kind = UnattendedResult::Kind::Removed;
    (void)host.try_send(HostCommand{HostCommand::SetUnattended{nullptr}});
  } else {
    result.error = removed.error().display();  // already says what was being removed
  }
  tx.send(std::move(result));
}

void activate_unattended(HostUiApp& app, render::RepaintHandle repaint) {
  if (auto refused = check_fixed_password(app.fixed_password, app.fixed_password_confirm)) {
    app.client_notice = ClientNotice{false, *refused};
    return;
  }
  std::string password = app.fixed_password;
  wipe(app.fixed_password);
  wipe(app.fixed_password_confirm);
  start_worker(app, std::move(repaint), [vault = app.vault, id = app.device_id, password = std::move(password), host = app.command_tx](
                        sync::OneshotSender<UnattendedResult> tx) mutable {
    store_fixed_password_thread(std::move(vault), id, std::move(password), std::move(host), std::move(tx));
  });
  if (app.password_result_rx) app.client_notice = ClientNotice{true, "guardando no cofre..."};
}

void deactivate_unattended(HostUiApp& app, render::RepaintHandle repaint) {
  start_worker(app, std::move(repaint), [vault = app.vault, host = app.command_tx](sync::OneshotSender<UnattendedResult> tx) mutable {
    disable_unattended_thread(std::move(vault), std::move(host), std::move(tx));
  });
}

void collect_unattended_result(HostUiApp& app) {
  if (!app.password_result_rx) return;
  auto message = app.password_result_rx->try_recv();
  if (!message) {
    if (message.error() == sync::TryRecvError::Closed) app.password_result_rx.reset();
    return;
  }
  app.password_result_rx.reset();
  switch (message->kind) {
    case UnattendedResult::Kind::Failed:
      app.client_notice = ClientNotice{false, message->error};
      return;
    case UnattendedResult::Kind::Stored:
      app.unattended_active = true;
      app.client_notice = ClientNotice{true, "acesso não supervisionado ativado (vale a partir da próxima sessão)"};
      return;
    case UnattendedResult::Kind::Removed:
      app.unattended_active = false;
      app.client_notice = ClientNotice{true, "acesso não supervisionado desativado"};
      return;
  }
}

void fixed_password_dialog(HostUiApp& app, const render::RepaintHandle& repaint) {
  const bool enabled = !app.password_result_rx;
  if (!enabled) ImGui::BeginDisabled();
  if (app.unattended_active) {
    if (ui::button("Desativar", {}, {}, enabled)) deactivate_unattended(app, repaint);
  } else {
    // "Ativar" beside the two fields, centred on them, so that the window shows all of it at its
    // own size; below them in a window too narrow for that, where it would be out of reach.
    const ImVec2 button(120, 34);
    const float top = ImGui::GetCursorPosY();
    fixed_password_fields(app);
    const float fields_height = ImGui::GetItemRectSize().y;
    const float beside = ImGui::GetItemRectMax().x + 16;
    if (beside + button.x <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) {
      ImGui::SameLine(0, 16);
      ImGui::SetCursorPosY(top + std::max(0.0f, (fields_height - button.y) / 2));
    } else {
      ImGui::Dummy(ImVec2(0, 4));
    }
    if (ui::primary_button("Ativar", button, enabled)) activate_unattended(app, repaint);
  }
  if (!enabled) ImGui::EndDisabled();
}

}  // namespace vantoria_app::host_ui
