#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/render/ui.h"
#include "app/viewer_files/file_rules.h"
#include "app/viewer_files/file_widgets.h"

namespace vantoria_app::viewer_files {

namespace ui = render::ui;
namespace transfer = vantoria_core::transfer;
using render::FontSpec;
using render::FontStyle;

TransferRowTexts transfer_row_texts(const transfer::TransferRow& row) {
  TransferRowTexts texts;
  texts.direction = row.outgoing ? "enviando" : "recebendo";
  texts.name = one_line_name(row.name);
  switch (row.status.state) {
    case transfer::TransferState::Running: {
      const float fraction = row.total == 0 ? 0.0f : static_cast<float>(row.done) / static_cast<float>(row.total);
      texts.fraction = std::min(fraction, 1.0f);
      const double percent = row.total == 0 ? 0.0 : static_cast<double>(row.done) * 100.0 / static_cast<double>(row.total);
      texts.percent = std::to_string(static_cast<uint32_t>(static_cast<float>(percent))) + "%";
      texts.sizes = human_size(row.done) + " / " + human_size(row.total);
      break;
    }
    case transfer::TransferState::Done:
      if (row.unconfirmed) {
        texts.outcome = kUnconfirmedText;
      } else {
        // The outcome says the direction: "recebendo … recebido" would say it twice.
        texts.direction.clear();
        texts.outcome = std::string(row.outgoing ? "enviado" : "recebido") + " (" + human_size(row.total) + ")";
      }
      break;
    case transfer::TransferState::Failed:
      texts.outcome = "falhou: " + one_line_name(row.status.error);
      break;
    case transfer::TransferState::Cancelled:
      texts.outcome = "cancelado";
      break;
  }
  return texts;
}

namespace {

// What follows the name on its line, so a long name leaves it in view.
float width_after_name(const transfer::TransferRow& row, const TransferRowTexts& texts) {
  const ImGuiStyle& style = ImGui::GetStyle();
  if (row.status.state != transfer::TransferState::Running) {
    return style.ItemSpacing.x + ui::text_width(texts.outcome, FontSpec{});
  }
  return style.ItemSpacing.x * 3 + 160 + ui::text_width(texts.sizes, FontSpec{}) + ui::button_width("Cancelar");
}

// The name, cut with "…" to the room the rest of the line leaves (the whole name on hover).
void transfer_name(const transfer::TransferRow& row, const TransferRowTexts& texts) {
  constexpr float kLeastNameWidth = 80;
  const float room = std::max(ImGui::GetContentRegionAvail().x - width_after_name(row, texts), kLeastNameWidth);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float pad = ImGui::GetStyle().FramePadding.y;
  const ImVec4 style_text = ImGui::GetStyleColorVec4(ImGuiCol_Text);
  const render::UiColor colour{uint8_t(style_text.x * 255 + 0.5f), uint8_t(style_text.y * 255 + 0.5f),
                               uint8_t(style_text.z * 255 + 0.5f)};
  const ImVec2 size =
      ui::painted_text(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + pad), texts.name, FontSpec{}, colour, room);
  ImGui::Dummy(ImVec2(size.x, size.y + pad * 2));
  if (size.x >= room - 1 && ImGui::IsItemHovered()) ui::tooltip(texts.name);
}

void transfer_row(const transfer::TransferRow& row, FileActions& actions) {
  const TransferRowTexts texts = transfer_row_texts(row);
  ImGui::PushID(static_cast<int>(row.id));
  ImGui::AlignTextToFramePadding();
  if (!texts.direction.empty()) {
    ui::text(texts.direction, FontSpec{11}, ui::kGrey);
    ImGui::SameLine();
  }
  transfer_name(row, texts);
  ImGui::SameLine();
  switch (row.status.state) {
    case transfer::TransferState::Running:
      ImGui::ProgressBar(*texts.fraction, ImVec2(160, 0), texts.percent.c_str());
      ui::record_last_item(render::RecordedKind::Text, texts.percent, ui::kBlue);
      ImGui::SameLine();
      ui::text(texts.sizes);
      ImGui::SameLine();
      if (ui::button("Cancelar")) add_action(actions, file_action::CancelTransfer{row.id});
      break;
    case transfer::TransferState::Done:
      ui::text(texts.outcome, FontSpec{}, row.unconfirmed ? ui::kOrange : ui::kGreen);
      break;
    case transfer::TransferState::Failed:
      ui::text(texts.outcome, FontSpec{}, ui::kRed);
      break;
    case transfer::TransferState::Cancelled:
      ui::text(texts.outcome, FontSpec{}, ui::kOrange);
      break;
  }
  ImGui::PopID();
}

}  // namespace

FileActions transfers_panel(const std::vector<transfer::TransferRow>& rows) {
  FileActions actions;
  ImGui::AlignTextToFramePadding();
  ui::text("Transferências", FontSpec{13, FontStyle::Bold}, ui::kTitleBlue);
  ImGui::SameLine();
  if (ui::button("Limpar concluídas")) add_action(actions, file_action::ClearFinished{});
  const float row_height = ImGui::GetFrameHeightWithSpacing();
  const float wanted = std::min(120.0f, row_height * static_cast<float>(rows.size()) + 4);
  // In a short window the list gets what is left, one row at least.
  const float height = std::max(std::min(wanted, std::floor(ImGui::GetContentRegionAvail().y)), row_height);
  if (ImGui::BeginChild("##transferencias", ImVec2(0, height), false, ImGuiWindowFlags_NoSavedSettings)) {
    // Follows the newest row, unless the user scrolled up to read.
    const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
    for (const transfer::TransferRow& row : rows) transfer_row(row, actions);
    if (at_bottom) ImGui::SetScrollHereY(1.0f);
  }
  ImGui::EndChild();
  return actions;
}

}  // namespace vantoria_app::viewer_files
