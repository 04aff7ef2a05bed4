#include "app/viewer_files/files_frame.h"

#include <imgui.h>

#include <algorithm>
#include <deque>

#include "app/render/gui_context.h"
#include "app/viewer_files/file_widgets.h"

namespace vantoria_app::viewer_files {

namespace transfer = vantoria_core::transfer;

namespace {

constexpr std::chrono::milliseconds kTransferRepaint{200};

template <typename Item>
std::deque<Item> take_all(std::mutex& lock, std::deque<Item>& queue) {
  std::lock_guard<std::mutex> guard(lock);
  return std::exchange(queue, {});
}

}  // namespace

void files_opened(FilesWindow& window, const FilesSession& session) {
  if (!window.manager.local_pane.entries.empty()) return;
  open_local_dir(window, std::nullopt);
  request_listing(window, session, std::nullopt);
}

void request_client_roots_if_empty(FilesWindow& window, const FilesSession& session) {
  if (window.manager.remote_pane.entries.empty()) request_listing(window, session, std::nullopt);
}

void take_session_replies(FilesWindow& window, const FilesSession& session) {
  apply_local_outcomes(window);
  if (session.shared == nullptr) return;
  technician::ViewerShared& shared = *session.shared;
  for (technician::ListingResult& reply : take_all(shared.listings_lock, shared.listings)) {
    apply_listing_reply(window, std::move(reply));
  }
  for (const technician::FileOpOutcome& result : take_all(shared.file_op_results_lock, shared.file_op_results)) {
    if (result.error) {
      window.manager.file_status = FileStatus{false, *result.error};
    } else {
      window.manager.file_status = FileStatus{true, "pronto"};
      request_listing(window, session, window.manager.remote_pane.folder);
    }
  }
  complete_pending_transfers(window, session);
}

void files_frame(FilesWindow& window, const FilesSession& session, bool ended, render::GuiContext& gui) {
  {
    // Local work that ends wakes the window to show its outcome.
    std::lock_guard<std::mutex> guard(window.local.mailbox->lock);
    if (!window.local.mailbox->repaint) window.local.mailbox->repaint = gui.repaint();
  }
  take_session_replies(window, session);
  technician::FileTransfersHandle table = session.shared ? current_transfers(*session.shared) : nullptr;
  const std::vector<transfer::TransferRow> rows = table ? transfer::snapshot_rows(*table->rows)
                                                        : std::vector<transfer::TransferRow>{};
  const bool remote_ready = session.commands != nullptr && !ended;

  FileActions actions;
  const ImVec2 origin = ImGui::GetCursorPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  float manager_height = avail.y;
  if (!rows.empty()) {
    const float panel_height = std::min(120.0f, ImGui::GetFrameHeightWithSpacing() * static_cast<float>(rows.size()) + 4) +
                               ImGui::GetFrameHeightWithSpacing() + ImGui::GetStyle().ItemSpacing.y * 2 + 1;
    // A short window keeps the panes' least height; the transfers panel's rows give way.
    manager_height = std::max(avail.y - panel_height, least_file_manager_height() + ImGui::GetStyle().ItemSpacing.y);
    ImGui::SetCursorPos(ImVec2(origin.x, origin.y + manager_height));
    ImGui::Separator();
    if (ImGui::BeginChild("##painel_transferencias", ImVec2(0, 0), false, ImGuiWindowFlags_NoSavedSettings)) {
      actions = transfers_panel(rows);
    }
    ImGui::EndChild();
    ImGui::SetCursorPos(origin);
  }
  if (ImGui::BeginChild("##gerenciador", ImVec2(avail.x, manager_height - ImGui::GetStyle().ItemSpacing.y), false,
                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar)) {
    FileActions manager = file_manager(window.manager, remote_ready, gui.events());
    actions.insert(actions.end(), std::make_move_iterator(manager.begin()), std::make_move_iterator(manager.end()));
  }
  ImGui::EndChild();
  FileActions confirmed = confirm_permanent_delete(window.manager);
  actions.insert(actions.end(), std::make_move_iterator(confirmed.begin()), std::make_move_iterator(confirmed.end()));

  for (FileAction& action : actions) run_file_action(window, session, std::move(action));

  const bool running = std::any_of(rows.begin(), rows.end(), [](const transfer::TransferRow& row) {
    return row.status.state == transfer::TransferState::Running;
  });
  if (running) gui.repaint().request_repaint_after(kTransferRepaint);
}

}  // namespace vantoria_app::viewer_files
