#include "app/viewer/viewer_seams.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "app/call/call_state.h"
#include "app/call/recording_control.h"
#include "app/call_ui/conversation_panel.h"
#include "app/log/log_events.h"
#include "app/render/ui.h"
#include "app/viewer/viewer_app.h"
#include "core/id/device_id.h"
#include "platform/helpers/process.h"
#include "platform/helpers/reveal.h"

namespace vantoria_app::viewer::seams {

namespace ui = render::ui;

namespace {

constexpr std::string_view kLogTarget = "vantoria_app::viewer";

std::string peer_text(const ViewerApp& app) {
  return app.stored_target ? vantoria_core::id::format_device_id(app.stored_target->device_id) : std::string();
}

ViewerNotice start_from_menu(ViewerApp& app, vantoria_core::wire::RecordingMode mode) {
  if (!app.call_state) return recording_refused_notice(call::kNoSessionText);
  auto started = call::start_recording(*app.call_state, call::recordings_dir(), mode, peer_text(app));
  if (!started.ok()) return recording_refused_notice(started.error());
  return recording_started_notice(started.value().string());
}

// The program itself in its player mode, on its own; nothing is shown when it cannot start.
void play_recording(const std::string& path) {
  auto program = vantoria_platform::helpers::current_executable();
  if (!program.ok()) {
    log::log_warn(kLogTarget, "não foi possível achar o executável: " + vantoria_core::core_error_display(program.error()));
    return;
  }
  vantoria_core::Status started = vantoria_platform::helpers::launch_quiet({program.value(), "play", path});
  if (!started.ok()) {
    log::log_warn(kLogTarget, "não foi possível abrir o reprodutor: " + vantoria_core::core_error_display(started.error()));
  }
}

}  // namespace

std::optional<RecordingShown> recording_status(const technician::CallHandle& call) {
  if (!call) return std::nullopt;
  std::optional<call::RecordingStatus> status = call::recording_status(*call);
  if (!status) return std::nullopt;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(status->elapsed).count();
  return RecordingShown{static_cast<uint64_t>(std::max<int64_t>(seconds, 0)),
                        status->mode == vantoria_core::wire::RecordingMode::Full};
}

void stop_recording_from_ui(const technician::CallHandle& call) {
  if (call) call::stop_recording_from_ui(*call);
}

void recording_mode_menu(ViewerApp& app) {
  for (const RecordingChoice& choice : kRecordingChoices) {
    const bool clicked = ui::button(choice.label);
    ui::hover_text(choice.hover);
    if (!clicked) continue;
    app.viewer_notice = start_from_menu(app, choice.mode);
    ImGui::CloseCurrentPopup();
  }
  ui::text("o cliente é avisado", render::FontSpec{11}, ui::kGrey);
}

uint64_t unread_lines(const technician::CallHandle& call) { return call ? call::call_snapshot(*call).unread : 0; }

void take_recording_outcome(ViewerApp& app) {
  if (!app.call_state) return;
  std::optional<call::RecordingOutcome> outcome;
  {
    call::CallLock fields(*app.call_state);
    outcome = std::exchange(fields->recording_outcome, std::nullopt);
  }
  if (!outcome) return;
  if (const auto* saved = std::get_if<vantoria_core::recording::RecordingSummary>(&*outcome)) {
    app.viewer_notice = recording_saved_notice(saved->path.string(), saved->bytes_written, saved->lost_records);
  } else {
    app.viewer_notice = recording_failed_notice(std::get<call::RecordingFailed>(*outcome).text);
  }
}

namespace {

// The notice's buttons from the right edge of a line `width` wide; those that find no room
// beside the others take a row of their own.
struct NoticePlan {
  std::vector<const char*> labels;  // left to right
  TopBarLayout layout;              // rightmost first
};

NoticePlan plan_notice(const ViewerNotice& notice, float width) {
  const ImGuiStyle& style = ImGui::GetStyle();
  NoticePlan plan;
  if (notice.recording_path) plan.labels = {"Reproduzir", "Abrir pasta"};
  plan.labels.push_back("Fechar aviso");
  std::vector<float> widths;
  for (auto it = plan.labels.rbegin(); it != plan.labels.rend(); ++it) {
    widths.push_back(ui::button_width(*it));
  }
  plan.layout = layout_top_bar(style.WindowPadding.x, width - style.WindowPadding.x, widths, style.ItemSpacing.x, 0);
  return plan;
}

}  // namespace

float viewer_notice_height(const ViewerApp& app, float width) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float rows = app.viewer_notice ? static_cast<float>(plan_notice(*app.viewer_notice, width).layout.rows) : 1;
  return std::max(20.0f, rows * ImGui::GetFrameHeight() + (rows - 1) * style.ItemSpacing.y + style.WindowPadding.y * 2);
}

void viewer_notice_panel(ViewerApp& app) {
  if (!app.viewer_notice) return;
  const ViewerNotice notice = *app.viewer_notice;  // "Fechar aviso" clears the slot mid-frame
  const ImGuiStyle& style = ImGui::GetStyle();
  const NoticePlan plan = plan_notice(notice, ImGui::GetWindowWidth());
  const std::vector<const char*>& labels = plan.labels;
  auto measure = [](std::string_view text) { return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x; };
  const std::vector<StatusItem> shown =
      fit_status_items({StatusItem{notice.text, notice.ok ? ui::kGreen : ui::kRed}}, plan.layout.status_width, 0, measure);
  ImGui::AlignTextToFramePadding();
  if (!shown.empty()) {
    ui::text(shown[0].text, render::FontSpec{}, shown[0].colour);
    if (shown[0].text != notice.text) ui::hover_text(notice.text);  // a long path, cut
  }
  for (size_t i = 0; i < labels.size(); ++i) {
    const BarPlacement& place = plan.layout.buttons[labels.size() - 1 - i];
    ImGui::SetCursorPos(ImVec2(place.x, style.WindowPadding.y + place.row * (ImGui::GetFrameHeight() + style.ItemSpacing.y)));
    if (!ui::button(labels[i])) continue;
    const std::string label = labels[i];
    if (label == "Reproduzir") {
      play_recording(*notice.recording_path);
    } else if (label == "Abrir pasta") {
      vantoria_platform::helpers::reveal_in_folder_async(*notice.recording_path);  // a failure is ignored
    } else {
      app.viewer_notice.reset();
    }
  }
}

void viewer_conversation_pane(ViewerApp& app, render::GuiContext& gui) {
  if (!app.call_state) return;
  call_ui::update_camera_textures(app.call_ui, gui, *app.call_state);
  ImGui::Dummy(ImVec2(0, 4));
  ui::text("Conversa e chamada", render::FontSpec{13, render::FontStyle::Bold}, ui::kTitleBlue);
  call_ui::conversation_panel(app.call_ui, gui, *app.call_state, "cliente", true);
}

}  // namespace vantoria_app::viewer::seams
