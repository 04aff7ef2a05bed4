#include "app/viewer/viewer_texts.h"

#include <algorithm>
#include <cstdio>

#include "app/render/ui.h"
#include "app/technician/display.h"

namespace vantoria_app::viewer {

namespace {

std::string trimmed(const std::string& text) {
  const char* space = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string formatted(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

}  // namespace

ConnectCheck validate_connect(const std::string& id_input, const std::string& password_input) {
  ConnectCheck check;
  check.id = vantoria_core::id::parse_device_id(id_input);
  if (!check.id) {
    check.error = kBadIdText;
  } else if (trimmed(password_input).empty()) {
    check.id.reset();
    check.error = kNoPasswordText;
  }
  return check;
}

std::vector<StatusItem> status_items(const StatusCopy& status, double frames_per_second,
                                     double kilobytes_per_second) {
  // On a short line the status text gives way first, then the rates, the round trip and the
  // link kind; the warnings stay longest.
  std::vector<StatusItem> items;
  items.push_back({status.status_text, std::nullopt, nullptr, 0});
  if (status.ended) return items;
  items.push_back({formatted("%.1f qps", frames_per_second), std::nullopt, nullptr, 1, true});
  items.push_back({formatted("%.0f KB/s", kilobytes_per_second), std::nullopt, nullptr, 2, true});
  if (status.rtt_ms) items.push_back({std::to_string(*status.rtt_ms) + " ms", std::nullopt, nullptr, 3, true});
  if (status.direct_link) {
    items.push_back({*status.direct_link ? "conexão direta" : "via servidor", std::nullopt, nullptr, 4});
  }
  if (status.control_allowed == false) {
    items.push_back({"somente visualização", render::ui::kOrange, nullptr, 5});
  }
  if (status.input_blocked) {
    items.push_back({"⚠ controle bloqueado", render::ui::kRed, technician::kInputBlockedText, 6});
  }
  return items;
}

std::vector<TopButton> top_bar_buttons(bool ended, std::optional<bool> control_allowed) {
  if (ended) return {TopButton::Reconnect, TopButton::OtherDevice, TopButton::CloseWindow};
  std::vector<TopButton> buttons{TopButton::EndSession, TopButton::Recording, TopButton::Conversation,
                                 TopButton::RefreshScreen, TopButton::Files};
  if (control_allowed == true) {
    buttons.push_back(TopButton::TaskManager);
    buttons.push_back(TopButton::CtrlAltDel);
  }
  return buttons;
}

TopBarLayout layout_top_bar(float left, float right, const std::vector<float>& widths, float spacing,
                            float status_min) {
  TopBarLayout layout;
  layout.buttons.resize(widths.size());
  float edge = right;
  int row = 0;
  for (size_t i = 0; i < widths.size(); ++i) {
    const float floor = row == 0 ? left + status_min : left;
    if (edge - widths[i] < floor && edge < right) {
      if (row == 0) layout.status_width = std::max(0.0f, edge - left);
      ++row;
      edge = right;
    }
    layout.buttons[i] = BarPlacement{edge - widths[i], row};
    edge -= widths[i] + spacing;
  }
  if (row == 0) layout.status_width = std::max(0.0f, edge - left);
  layout.rows = row + 1;
  return layout;
}

namespace {

// The text cut on a character boundary so that it and "…" fit; empty when not even one
// character does.
std::string elided(const std::string& text, float width, const TextMeasure& measure) {
  static constexpr std::string_view kMark = "…";
  std::string cut = text;
  while (!cut.empty()) {
    size_t end = cut.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80) --end;
    cut.resize(end);
    if (!cut.empty() && measure(cut + std::string(kMark)) <= width) return cut + std::string(kMark);
  }
  return {};
}

}  // namespace

std::vector<StatusItem> fit_status_items(std::vector<StatusItem> items, float width, float separator,
                                         const TextMeasure& measure) {
  std::vector<float> widths;
  for (const StatusItem& item : items) widths.push_back(measure(item.text));
  auto total = [&] {
    float sum = 0;
    for (float w : widths) sum += w;
    return sum + separator * static_cast<float>(widths.empty() ? 0 : widths.size() - 1);
  };
  while (!items.empty() && total() > width) {
    size_t weakest = items.size() - 1;
    for (size_t i = items.size(); i-- > 0;) {
      if (items[i].keep < items[weakest].keep) weakest = i;
    }
    const float room = width - (total() - widths[weakest]);
    std::string cut = items[weakest].figure ? std::string() : elided(items[weakest].text, room, measure);
    if (!cut.empty()) {
      items[weakest].text = std::move(cut);
      break;
    }
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(weakest));
    widths.erase(widths.begin() + static_cast<std::ptrdiff_t>(weakest));
  }
  return items;
}

std::string stop_recording_label(uint64_t elapsed_seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "Parar gravação %02llu:%02llu",
                static_cast<unsigned long long>(elapsed_seconds / 60),
                static_cast<unsigned long long>(elapsed_seconds % 60));
  return buffer;
}

ConversationButton conversation_button(bool open, uint64_t unread) {
  if (open) return {"Conversa (fechar)", false};
  if (unread == 0) return {"Conversa", false};
  return {"Conversa (" + std::to_string(unread) + (unread == 1 ? " nova)" : " novas)"), true};
}

ViewerNotice recording_failed_notice(const std::string& error) {
  return ViewerNotice{"a gravação falhou: " + error, false, std::nullopt};
}

ViewerNotice recording_saved_notice(const std::string& path, uint64_t size_bytes, uint64_t lost_records) {
  std::string text = "gravação salva: " + path + " · " +
                     formatted("%.1f MB", static_cast<double>(size_bytes) / 1048576.0);
  if (lost_records != 0) text += " (" + std::to_string(lost_records) + " registros perdidos: disco lento)";
  return ViewerNotice{std::move(text), true, path};
}

ViewerNotice recording_started_notice(const std::string& path) {
  return ViewerNotice{"gravando em " + path, true, std::nullopt};
}

ViewerNotice recording_refused_notice(const std::string& reason) {
  return ViewerNotice{"não foi possível gravar: " + reason, false, std::nullopt};
}

std::string client_paused_text(std::chrono::seconds left) {
  return "o cliente está aguardando após uma senha errada; tente de novo em " + std::to_string(left.count()) + " s";
}

}  // namespace vantoria_app::viewer
