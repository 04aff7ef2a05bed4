#include "app/host_ui/host_ui_app.h"

#include <imgui.h>

#include "app/host_ui/admin_relaunch.h"
#include "app/host_ui/client_panels.h"
#include "app/host_ui/unattended_dialog.h"
#include "app/log/log_events.h"
#include "app/render/ui.h"
#include "platform/helpers/elevation.h"

namespace vantoria_app::host_ui {

namespace ui = render::ui;
using std::chrono::milliseconds;

namespace {

constexpr const char* kTarget = "vantoria_app::host_ui";
constexpr milliseconds kSessionRepaint{1000};
constexpr milliseconds kTransferRepaint{200};

bool any_running(vantoria_core::transfer::TransferRows& rows) {
  std::lock_guard lock(rows.lock);
  for (const auto& row : rows.rows) {
    if (row.status.state == vantoria_core::transfer::TransferState::Running) return true;
  }
  return false;
}

// The program's windows out of the captured screen, and the opened conversation window's
// confirmation.
void keep_out_of_capture(HostUiApp& app, render::GuiContext& gui, Clock::time_point now) {
  const HideCall call = plan_capture_hide(app.conversation, now);
  if (call == HideCall::None) return;
  const HandledWindows handled = app.platform.hide_windows_from_capture();
  if (call == HideCall::First) {
    std::vector<std::string> titles;
    for (const auto& entry : handled) titles.push_back(entry.first);
    log::log_info(kTarget, "janelas escondidas da captura de tela", {{"titles", titles_field(titles)}});
  }
  if (call != HideCall::Pending) return;
  const vantoria_platform::window::CaptureAppearance* mode = nullptr;
  for (const auto& entry : handled) {
    if (entry.first == kConversationTitle) mode = &entry.second;
  }
  switch (confirm_hidden(app.conversation, mode != nullptr, now)) {
    case HideVerdict::Confirmed:
      log::log_info(kTarget, "conversa escondida da captura de tela",
                    {{"mode", std::string(vantoria_platform::window::capture_appearance_name(*mode))}});
      gui.request_repaint();
      break;
    case HideVerdict::Retry:
      gui.repaint().request_repaint_after(kHideRetry);
      break;
    case HideVerdict::GaveUp:
      log::log_warn(kTarget, "a conversa não pôde ser escondida da captura; mostrando assim mesmo");
      break;
  }
}

// The conversation window: a second native window of this loop, or a window embedded in the
// main one where none can be made. Returns whether the user closed it.
bool host_chat_window(HostUiApp& app, render::GuiContext& gui, render::Frame& frame,
                      const call::CallSnapshot& snapshot, bool unread_grew, Clock::time_point now) {
  if (!app.conversation.pos) app.conversation.pos = conversation_position(frame.monitor_size());
  render::ChildWindowSpec spec;
  spec.id = "conversa";
  spec.title = kConversationTitle;
  spec.inner_width = kConversationSize[0];
  spec.inner_height = kConversationSize[1];
  spec.min_width = kConversationMinSize[0];
  spec.min_height = kConversationMinSize[1];
  spec.position = std::array<int, 2>{int((*app.conversation.pos)[0]), int((*app.conversation.pos)[1])};
  spec.always_on_top = true;
  // Never mapped before it is kept out of the captured screen (or the wait was given up).
  spec.visible = conversation_visible(app.conversation, now);
  const render::ChildOutcome outcome =
      frame.show_child(spec, [&](render::GuiContext& child_gui, render::Frame&) {
        if (&child_gui == &gui) {  // embedded: no banner, no attention request
          client_conversation_window(app, child_gui, snapshot);
          return;
        }
        if (unread_grew && !child_gui.focused()) app.platform.request_attention(child_gui);
        float top = 0;
        if (snapshot.peer_recording) top = recording_banner_panel(*snapshot.peer_recording);
        if (begin_central_panel("##conversa", top, false)) client_conversation_window(app, child_gui, snapshot);
        end_central_panel();
      });
  return outcome.closed;
}

// Offline right after a session: the relay went away under it, and nobody ended it.
std::string session_end_text(const HostUiApp& app, const HostStatus& after) {
  if (app.end_requested) return "você encerrou o atendimento";
  if (std::holds_alternative<HostStatus::Offline>(after.value)) return "o atendimento caiu com a ligação ao servidor";
  return "o suporte encerrou o atendimento";
}

// Notices of the moment before go (a copied password no longer shown, the conversation saved in
// the session before); the end of a session says who ended it, until the next one starts.
void apply_status_edges(HostUiApp& app, const StatusEdges& edges, const HostStatus& status) {
  if (edges.session_started || edges.new_password) app.client_notice.reset();
  if (edges.session_started) {
    app.call_ui.panel_status.reset();
    app.session_end_line.reset();
  }
  if (edges.session_ended) {
    app.session_end_line = session_end_text(app, status);
  }
  if (edges.state_changed) app.end_requested = false;
}

}  // namespace

ClientPlatform system_client_platform() {
  ClientPlatform platform;
  platform.hide_windows_from_capture = [] { return vantoria_platform::window::hide_windows_from_capture(); };
  platform.relaunch_as_admin = [](const std::vector<std::string>& args) {
    return vantoria_platform::helpers::relaunch_as_admin(args);
  };
  platform.program_arguments = [] { return vantoria_platform::helpers::own_arguments(); };
  platform.save_device_config = [](const settings::DeviceConfig& config) {
    return settings::save_device_config(config);
  };
  platform.request_attention = [](render::GuiContext& gui) { gui.request_attention(); };
  return platform;
}

HostUiApp::~HostUiApp() = default;

std::array<float, 4> HostUiApp::background_color() const {
  return {247 / 255.0f, 249 / 255.0f, 252 / 255.0f, 1.0f};
}

void HostUiApp::draw_frame(render::GuiContext& gui, render::Frame& frame) {
  collect_unattended_result(*this);
  collect_admin_relaunch(*this, frame);
  const HostStatus status = status_rx.get_and_mark_seen();
  // The fixed password may change anywhere (this window, the command line, another process):
  // the window follows the host's word on it whenever that changes.
  if (host_unattended_seen && *host_unattended_seen != status.unattended_active) {
    unattended_active = status.unattended_active;
  }
  host_unattended_seen = status.unattended_active;
  const auto now = Clock::now();
  const StatusEdges edges = follow_status(status_memory, status, now);
  apply_status_edges(*this, edges, status);
  auto repaint = gui.repaint();
  const auto left = retry_left(status, now - status_memory.since);
  if (left && left->count() > 0) repaint.request_repaint_after(until_next_second(*left));
  const auto* session = std::get_if<HostStatus::InSession>(&status.value);
  if (session) repaint.request_repaint_after(kSessionRepaint);
  if (transfers && any_running(*transfers)) repaint.request_repaint_after(kTransferRepaint);

  const call::CallSnapshot snapshot = call_state ? call::call_snapshot(*call_state) : call::CallSnapshot{};
  const bool unread_grew =
      follow_session(conversation, session != nullptr, snapshot.unread, snapshot.pending_invite.has_value(), now);
  keep_out_of_capture(*this, gui, now);

  float top = 0;
  if (snapshot.peer_recording) top = recording_banner_panel(*snapshot.peer_recording);
  if (session) {
    if (call_state) call_ui::update_camera_textures(call_ui, gui, *call_state);
    if (conversation.open && host_chat_window(*this, gui, frame, snapshot, unread_grew, now)) {
      conversation.open = false;
    }
  }
  // Back to the top when the state changes: the ID and the password are what the user needs next.
  if (begin_central_panel("##principal", top, edges.state_changed)) client_main_panel(*this, status, left, gui, frame);
  end_central_panel();
}

}  // namespace vantoria_app::host_ui
