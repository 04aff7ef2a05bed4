#include "app/viewer/viewer_window.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include "app/call/call_state.h"
#include "app/render/brand_only_app.h"
#include "app/render/brand.h"
#include "app/render/ui.h"
#include "app/viewer/dropped_files.h"
#include "app/viewer/gui_screen_texture.h"
#include "app/viewer/viewer_seams.h"
#include "app/viewer/viewer_texts.h"
#include "platform/media/system_devices.h"

namespace vantoria_app::viewer {

namespace ui = render::ui;
namespace wire = vantoria_core::wire;
using render::FontSpec;
using render::FontStyle;
using render::UiColor;

namespace {

using render::kPanelFlags;
constexpr UiColor kScreenFill{20, 20, 20};
constexpr UiColor kPlaceholderText{220, 220, 220};
constexpr UiColor kPlaceholderHint{160, 160, 160};
constexpr std::chrono::milliseconds kRecordingTick{500};
constexpr std::chrono::milliseconds kSpinnerTick{33};

const render::Texture* screen_texture_of(const ViewerApp& app) {
  const auto* sink = dynamic_cast<const GuiScreenTexture*>(app.screen_texture.get());
  return sink ? sink->texture() : nullptr;
}

// A panel window at a fixed place, without decorations; End() is the caller's, as with ImGui::Begin.
bool begin_panel(const char* name, ImVec2 pos, ImVec2 size, std::optional<UiColor> fill = {},
                 std::optional<ImVec2> padding = {}) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  int vars = 0;
  if (padding) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, *padding);
    ++vars;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ++vars;
  if (fill) ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::to_vec4(*fill));
  const bool open = ImGui::Begin(name, nullptr, kPanelFlags);
  if (fill) ImGui::PopStyleColor();
  ImGui::PopStyleVar(vars);
  return open;
}

void separator_line(ImVec2 from, ImVec2 to) {
  ImGui::GetForegroundDrawList()->AddLine(from, to, ImGui::GetColorU32(ImGuiCol_Separator));
}

void repaint_after(std::chrono::milliseconds delay) {
  if (render::GuiContext* gui = render::current_gui()) gui->repaint().request_repaint_after(delay);
}

// ---- connect form

constexpr UiColor kFieldBorder{160, 170, 182};
constexpr float kFormRowGap = 10;
constexpr float kFormPadding = 6;

// A field of the form: boxed (white on the white card would not show), its hint moved one space
// to the right while it has the caret, so the caret does not sit on the hint's first letter.
bool form_field(const char* id, const char* hint, std::string* text, ImGuiInputTextFlags flags, float width) {
  const bool editing = ImGui::GetActiveID() == ImGui::GetID(id);
  const std::string shown_hint = editing ? std::string(" ") + hint : std::string(hint);
  ImGui::SetNextItemWidth(width);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_Border, ui::to_vec4(kFieldBorder));
  const bool changed = ImGui::InputTextWithHint(id, shown_hint.c_str(), text, flags);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  return changed;
}

void connect_fields(ViewerApp& app) {
  const float label_width = std::max(ImGui::CalcTextSize("ID").x, ImGui::CalcTextSize("Senha").x) + 10;
  // Wide enough for the password hint whole: DejaVu runs wider than the 190 pt planned for it.
  const float field_width = std::max(190.0f, ImGui::CalcTextSize("a que aparece na tela do cliente").x +
                                                 2 * ImGui::GetStyle().FramePadding.x + 4);
  const float top = ImGui::GetCursorPosY();
  ImGui::AlignTextToFramePadding();
  ui::text("ID", FontSpec{}, ui::kGrey);
  ImGui::SameLine(label_width + ImGui::GetStyle().WindowPadding.x);
  form_field("##id", "9 dígitos", &app.id_input, 0, field_width);
  ui::record_last_item(render::RecordedKind::Input, app.id_input.empty() ? "9 dígitos" : app.id_input, ui::kGrey);
  if (app.focus_id_input) {
    ImGui::SetKeyboardFocusHere(-1);
    app.focus_id_input = false;
  }
  // The second row 10 points under the first, placed rather than spaced: item spacing would add
  // to it on both sides of a spacer.
  ImGui::SetCursorPosY(top + ImGui::GetFrameHeight() + kFormRowGap);
  ImGui::AlignTextToFramePadding();
  ui::text("Senha", FontSpec{}, ui::kGrey);
  ImGui::SameLine(label_width + ImGui::GetStyle().WindowPadding.x);
  form_field("##senha", "a que aparece na tela do cliente", &app.password_input, ImGuiInputTextFlags_Password,
             field_width);
  // The typed password is never recorded.
  ui::record_last_item(render::RecordedKind::Input, "a que aparece na tela do cliente", ui::kGrey);
  if (app.focus_password_input) {
    ImGui::SetKeyboardFocusHere(-1);
    app.focus_password_input = false;
  }
}

bool enter_pressed(const render::GuiContext& gui) {
  return std::any_of(gui.events().begin(), gui.events().end(), [](const render::UiEvent& event) {
    const auto* key = std::get_if<render::KeyEvent>(&event);
    return key && key->pressed && key->key == render::KeyName::Enter;
  });
}

void connect_form(ViewerApp& app, render::GuiContext& gui) {
  ImGui::Dummy(ImVec2(0, 6));
  render::brand_header("Conecte-se ao computador do cliente");
  ImGui::Dummy(ImVec2(0, 14));

  const ImGuiStyle& style = ImGui::GetStyle();
  // Exactly the two rows and the padding: a card that cannot scroll, so the caret given to either
  // field never moves the other under the border.
  const float height = ImGui::GetFrameHeight() * 2 + kFormRowGap + kFormPadding * 2;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ui::to_vec4(ui::kWhite));
  ImGui::PushStyleColor(ImGuiCol_Border, ui::to_vec4(ui::kCardBorder));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, style.FrameRounding);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kFormPadding, kFormPadding));
  if (ImGui::BeginChild("##campos", ImVec2(0, height), true, ImGuiWindowFlags_NoScrollbar)) connect_fields(app);
  ImGui::EndChild();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);

  ImGui::Dummy(ImVec2(0, 10 - style.ItemSpacing.y));
  const bool enter = enter_pressed(gui);
  const bool clicked = ui::primary_button("Conectar", ImVec2(120, 34));
  if (clicked || enter) {
    ConnectCheck check = validate_connect(app.id_input, app.password_input);
    if (check.error) {
      app.connect_error = check.error;
      // Enter took the caret out of the field: give it back to the field to mend.
      if (check.id) app.focus_password_input = true;
      else app.focus_id_input = true;
    } else {
      std::string password = std::move(app.password_input);
      app.password_input.clear();
      app.connect_error.reset();
      begin_connect(app, *check.id, std::move(password));
    }
  }
  if (app.connect_error) {
    ImGui::Dummy(ImVec2(0, 4));
    ui::text(*app.connect_error, FontSpec{}, ui::kRed);
  }
}

// ---- status line and session buttons

// One session button as the top bar draws it in this frame.
struct BarButton {
  TopButton kind;
  std::string label;
  std::optional<UiColor> fill;  // white text on this fill
  const char* hover = nullptr;
};

BarButton bar_button(const ViewerApp& app, TopButton kind) {
  switch (kind) {
    case TopButton::Reconnect:
      return {kind, "Reconectar", std::nullopt, nullptr};
    case TopButton::OtherDevice:
      return {kind, "Outro dispositivo", std::nullopt, nullptr};
    case TopButton::CloseWindow:
      return {kind, "Fechar", std::nullopt, nullptr};
    case TopButton::EndSession:
      return {kind, "Encerrar", std::nullopt, nullptr};
    case TopButton::Recording:
      if (auto recording = seams::recording_status(app.call_state)) {
        return {kind, stop_recording_label(recording->elapsed_seconds), ui::kRed,
                recording->full ? "gravando sessão completa" : "gravando áudio e vídeo da chamada"};
      }
      return {kind, "Gravar", std::nullopt, nullptr};
    case TopButton::Conversation: {
      ConversationButton look = conversation_button(app.conversation_open, seams::unread_lines(app.call_state));
      return {kind, std::move(look.text), look.highlighted ? std::optional<UiColor>(ui::kBlue) : std::nullopt, nullptr};
    }
    case TopButton::RefreshScreen:
      return {kind, "Atualizar tela", std::nullopt, nullptr};
    case TopButton::Files:
      return {kind, files_button_label(app.files_open), std::nullopt, nullptr};
    case TopButton::TaskManager:
      return {kind, "Gerenciador de tarefas", std::nullopt, "Ctrl+Shift+Esc no computador do cliente"};
    case TopButton::CtrlAltDel:
      return {kind, "Ctrl+Alt+Del", std::nullopt, "Só funciona com o serviço Kelvano instalado no cliente"};
  }
  return {kind, "", std::nullopt, nullptr};
}

std::vector<BarButton> bar_buttons(const ViewerApp& app, bool ended, std::optional<bool> control_allowed) {
  std::vector<BarButton> out;
  for (TopButton kind : top_bar_buttons(ended, control_allowed)) out.push_back(bar_button(app, kind));
  return out;
}

// The bar's buttons and status laid out for the window's width.
struct TopBar {
  std::vector<BarButton> buttons;
  TopBarLayout layout;
  float height = 20;
  float bottom = 0;  // screen y of the bar's lower edge
};

TopBar plan_top_bar(const ViewerApp& app, const StatusCopy& status, float width) {
  const ImGuiStyle& style = ImGui::GetStyle();
  TopBar bar;
  bar.buttons = bar_buttons(app, status.ended, status.control_allowed);
  std::vector<float> widths;
  for (const BarButton& button : bar.buttons) widths.push_back(ui::button_width(button.label));
  bar.layout = layout_top_bar(style.WindowPadding.x, width - style.WindowPadding.x, widths, style.ItemSpacing.x);
  const float rows = static_cast<float>(bar.layout.rows);
  bar.height = std::max(20.0f, rows * ImGui::GetFrameHeight() + (rows - 1) * style.ItemSpacing.y +
                                   style.WindowPadding.y * 2);
  bar.bottom = ImGui::GetMainViewport()->WorkPos.y + bar.height;
  return bar;
}

void press_bar_button(ViewerApp& app, render::Frame& frame, TopButton kind) {
  switch (kind) {
    case TopButton::Reconnect:
      reconnect_form(app);
      break;
    case TopButton::OtherDevice:
      return_to_connect_form(app);
      break;
    case TopButton::CloseWindow:
      frame.close();
      break;
    case TopButton::EndSession:
      close_session(app);
      frame.close();
      break;
    case TopButton::Recording:
      if (seams::recording_status(app.call_state)) {
        seams::stop_recording_from_ui(app.call_state);
      } else {
        ImGui::OpenPopup("##gravar");
      }
      break;
    case TopButton::Conversation:
      app.conversation_open = !app.conversation_open;
      break;
    case TopButton::RefreshScreen:
      offer_command(app, technician::RefreshScreen{});
      break;
    case TopButton::Files:
      app.files_open = !app.files_open;
      if (app.files_open) seams::files_opened(app);
      break;
    case TopButton::TaskManager:
      send_input(app, wire::Key{wire::KeyCode::named(wire::KeyCode::Kind::Escape), wire::Modifiers{true, false, true, false}});
      break;
    case TopButton::CtrlAltDel:
      send_input(app, wire::SecureAttention{});
      break;
  }
}

void viewer_top_bar(ViewerApp& app, render::Frame& frame, const TopBar& bar) {
  const ImGuiStyle& style = ImGui::GetStyle();
  ImVec2 menu_anchor = ImGui::GetWindowPos();
  for (size_t i = 0; i < bar.buttons.size(); ++i) {
    const BarButton& button = bar.buttons[i];
    const BarPlacement& place = bar.layout.buttons[i];
    ImGui::SetCursorPos(ImVec2(place.x, style.WindowPadding.y + place.row * (ImGui::GetFrameHeight() + style.ItemSpacing.y)));
    // The id stays while the label changes (the running time, the unread count): a click whose
    // press and release straddle a change still counts.
    const std::string label = button.label + "###" + std::to_string(static_cast<int>(button.kind));
    const bool clicked = button.fill ? ui::colored_button(label, *button.fill, ui::kWhite, {}, FontSpec{})
                                     : ui::button(label);
    if (button.kind == TopButton::Recording) menu_anchor = ImVec2(ImGui::GetItemRectMax().x, bar.bottom);
    if (button.hover) ui::hover_text(button.hover);
    if (clicked) press_bar_button(app, frame, button.kind);
    if (button.kind == TopButton::Recording && button.fill) repaint_after(kRecordingTick);
  }
  // The menu drops below the bar, right-aligned with its button, so it covers none of them.
  ImGui::SetNextWindowPos(menu_anchor, ImGuiCond_Appearing, ImVec2(1, 0));
  if (ImGui::BeginPopup("##gravar")) {
    seams::recording_mode_menu(app);
    ImGui::EndPopup();
  }
}

float text_width(std::string_view text) { return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x; }

// The status items left to right with separators, cut to the room the buttons leave.
void status_line(const std::vector<StatusItem>& all, float room) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const std::vector<StatusItem> items = fit_status_items(all, room, style.ItemSpacing.x * 2 + 1, text_width);
  ImGui::AlignTextToFramePadding();
  bool first = true;
  for (const StatusItem& item : items) {
    if (!first) {
      ImGui::SameLine();
      ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
      ImGui::SameLine();
    }
    first = false;
    ui::text(item.text, FontSpec{}, item.colour);
    if (item.hover) ui::hover_text(item.hover);
  }
}

void viewer_status_bar(ViewerApp& app, render::Frame& frame, const StatusCopy& status, const TopBar& bar) {
  status_line(status_items(status, app.rates.frames_per_second, app.rates.kilobytes_per_second), bar.layout.status_width);
  viewer_top_bar(app, frame, bar);
}

// ---- remote screen

void busy_indicator(float height) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float radius = height / 2 - 2;
  const ImVec2 centre(pos.x + height / 2, pos.y + height / 2);
  const float t = static_cast<float>(ImGui::GetTime());
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PathArcTo(centre, radius, t * 6.0f, t * 6.0f + 4.5f, 24);
  list->PathStroke(ui::to_u32(kPlaceholderText), 0, 3.0f);
  ImGui::Dummy(ImVec2(height, height));
}

// Texts centred in the area, one below the other.
void screen_placeholder(const StatusCopy& status) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 origin = ImGui::GetCursorPos();
  float height = 0;
  if (status.ended) {
    ImFont* big = render::current_gui() ? render::current_gui()->font(FontSpec{18}) : nullptr;
    const float big_size = big ? big->FontSize : ImGui::GetFontSize();
    const ImVec2 first = big ? big->CalcTextSizeA(big_size, FLT_MAX, 0, status.status_text.c_str())
                             : ImGui::CalcTextSize(status.status_text.c_str());
    const ImVec2 second = ImGui::CalcTextSize("use Reconectar para tentar de novo");
    height = first.y + ImGui::GetStyle().ItemSpacing.y + second.y;
    ImGui::SetCursorPos(ImVec2(origin.x + (avail.x - first.x) / 2, origin.y + (avail.y - height) / 2));
    ui::text(status.status_text, FontSpec{18}, kPlaceholderText);
    ImGui::SetCursorPosX(origin.x + (avail.x - second.x) / 2);
    ui::text("use Reconectar para tentar de novo", FontSpec{}, kPlaceholderHint);
  } else {
    const ImVec2 text = ImGui::CalcTextSize("aguardando a tela remota...");
    height = 32 + ImGui::GetStyle().ItemSpacing.y + text.y;
    ImGui::SetCursorPos(ImVec2(origin.x + (avail.x - 32) / 2, origin.y + (avail.y - height) / 2));
    busy_indicator(32);
    ImGui::SetCursorPosX(origin.x + (avail.x - text.x) / 2);
    ui::text("aguardando a tela remota...", FontSpec{}, kPlaceholderText);
    repaint_after(kSpinnerTick);
  }
}

DrawnImage remote_screen_panel(const ViewerApp& app, const StatusCopy& status) {
  const render::Texture* texture = screen_texture_of(app);
  if (texture == nullptr || status.ended || !app.texture_size.present()) {
    screen_placeholder(status);
    return DrawnImage{};
  }
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float w = static_cast<float>(app.texture_size.width);
  const float h = static_cast<float>(app.texture_size.height);
  float scale = std::fmin(avail.x / w, avail.y / h);  // fmin takes the other ratio when one is NaN
  scale = std::fmin(scale, 1.0f);
  if (!(scale > 0)) scale = 1.0f;
  const ImVec2 size(w * scale, h * scale);
  const ImVec2 area = ImGui::GetCursorScreenPos();
  const ImVec2 centre(area.x + avail.x / 2, area.y + avail.y / 2);
  // On whole points: an unscaled picture then maps each pixel to one screen pixel, sharp.
  const ImVec2 min(std::floor(centre.x - size.x / 2), std::floor(centre.y - size.y / 2));
  const ImVec2 max(min.x + size.x, min.y + size.y);
  texture->draw_in(ImGui::GetWindowDrawList(), min, max);
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(size);
  return DrawnImage{true, min.x, min.y, max.x, max.y, scale};
}

// ---- conversation panel

// The current panel's edge or corner is held by the pointer (ImGui resizes it while held).
bool panel_edge_dragged() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID held = ImGui::GetActiveID();
  if (held == 0) return false;
  for (ImGuiDir side : {ImGuiDir_Left, ImGuiDir_Right}) {
    if (held == ImGui::GetWindowResizeBorderID(window, side)) return true;
  }
  for (int corner = 0; corner < 4; ++corner) {
    if (held == ImGui::GetWindowResizeCornerID(window, corner)) return true;
  }
  return false;
}

// The panel at the right edge, 330 points wide at first, resizable between 260 points and the
// whole width (never wider than the window). Returns its left edge.
float conversation_panel(ViewerApp& app, render::GuiContext& gui, float left, float right, float top, float height) {
  const float whole = std::max(1.0f, right - left);
  const float narrowest = std::min(260.0f, whole);
  const float width = std::clamp(app.conversation_width, narrowest, whole);
  ImGui::SetNextWindowPos(ImVec2(right - width, top));
  ImGui::SetNextWindowSize(ImVec2(width, height));
  ImGui::SetNextWindowSizeConstraints(ImVec2(narrowest, height), ImVec2(whole, height));
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::Begin("##conversa", nullptr, kFlags)) seams::viewer_conversation_pane(app, gui);
  // Only a drag changes the width the technician chose; a narrow window just clamps it, and
  // below ImGui's smallest window the panel is wider than asked without anyone dragging.
  if (ImGui::GetWindowWidth() != width && panel_edge_dragged()) app.conversation_width = ImGui::GetWindowWidth();
  ImGui::End();
  separator_line(ImVec2(right - width, top), ImVec2(right - width, top + height));
  return right - width;
}

// ---- per frame

// Dropped files go to the client's current folder in the file manager, only while a session
// task runs; folders and links are skipped without a message.
void files_dropped(ViewerApp& app, const render::GuiContext& gui) {
  const std::vector<std::string> paths = dropped_paths(gui.events());
  if (paths.empty() || !app.command_sender) return;
  app.files_open = true;
  seams::request_client_roots_if_empty(app);
  for (const std::string& file : regular_files_only(paths)) seams::copy_to_client(app, file);
}

StatusCopy copy_status(ViewerShared& shared) {
  StatusCopy copy;
  {
    std::lock_guard<std::mutex> guard(shared.status_lock);
    copy.status_text = shared.status_text;
    copy.ended = shared.ended;
  }
  {
    std::lock_guard<std::mutex> guard(shared.remote_screen_lock);
    copy.rtt_ms = shared.remote_screen.rtt_ms;
    copy.control_allowed = shared.remote_screen.control_allowed;
    copy.direct_link = shared.remote_screen.direct_link;
  }
  {
    std::lock_guard<std::mutex> guard(shared.input_blocked_lock);
    copy.input_blocked = shared.input_blocked;
  }
  return copy;
}

void picture_to_texture(ViewerApp& app) {
  ViewerShared& shared = *app.shared;
  std::lock_guard<std::mutex> guard(shared.remote_screen_lock);
  technician::RemoteScreenState& screen = shared.remote_screen;
  if (update_screen_texture(screen.canvas, app.texture_size, *app.screen_texture)) {
    repaint_after(std::chrono::milliseconds(0));  // the rest of the picture, next frame
  }
  if (screen.canvas.frame) update_rates(app.rates, screen.frame_seq, screen.canvas.bytes_received, Clock::now());
}

void apply_window_requests(ViewerApp& app, render::Frame& frame) {
  if (app.window_requests.inner_size) {
    frame.set_inner_size(static_cast<int>(app.window_requests.inner_size->first),
                         static_cast<int>(app.window_requests.inner_size->second));
  }
  if (app.window_requests.close) frame.close();
  app.window_requests = WindowRequests{};
}

void forward_input(ViewerApp& app, render::GuiContext& gui, const DrawnImage& image) {
  InputFrame input;
  input.events = gui.events();
  apply_keyboard_layout(input.events);
  const ImVec2 pointer = gui.pointer();
  if (pointer.x >= 0 && pointer.y >= 0) input.pointer = GuiPoint{pointer.x, pointer.y};
  input.window_focused = gui.focused();
  input.widget_focused = ImGui::GetIO().WantTextInput;
  input.image = image;
  input.texture_width = app.texture_size.width;
  input.texture_height = app.texture_size.height;
  for (wire::InputEvent& event : map_remote_input(input, app.input)) send_input(app, std::move(event));
}

}  // namespace

std::unique_ptr<ScreenTextureSink> make_gui_screen_texture(render::GuiContext& gui) {
  return std::make_unique<GuiScreenTexture>(&gui, "tela-remota");
}

void apply_keyboard_layout(render::UiEvents& events) {
  for (render::UiEvent& event : events) {
    auto* key = std::get_if<render::KeyEvent>(&event);
    if (key == nullptr || key->key != render::KeyName::Character || key->glfw_key < 0) continue;
    const char* name = glfwGetKeyName(key->glfw_key, 0);
    if (name == nullptr || name[0] == 0 || name[1] != 0) continue;  // one ASCII character only
    const char c = name[0];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) key->character = char32_t(c);
  }
}

void viewer_window_update(ViewerApp& app, render::GuiContext& gui, render::Frame& frame) {
  if (!app.screen_texture) app.screen_texture = make_gui_screen_texture(gui);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 origin = viewport->WorkPos;
  const ImVec2 full = viewport->WorkSize;

  if (!app.stored_target) {
    if (begin_panel("##conectar", origin, full)) connect_form(app, gui);
    ImGui::End();
    apply_window_requests(app, frame);
    return;
  }

  picture_to_texture(app);
  const StatusCopy status = copy_status(*app.shared);

  const TopBar bar = plan_top_bar(app, status, full.x);
  const float bar_height = bar.height;
  if (begin_panel("##estado", origin, ImVec2(full.x, bar_height))) viewer_status_bar(app, frame, status, bar);
  ImGui::End();
  float top = origin.y + bar_height;
  separator_line(ImVec2(origin.x, top - 1), ImVec2(origin.x + full.x, top - 1));

  const uint64_t unread = seams::unread_lines(app.call_state);
  if (unread > app.last_unread && !status.ended) app.conversation_open = true;
  app.last_unread = unread;

  seams::take_recording_outcome(app);
  if (app.viewer_notice) {
    const float notice_height = seams::viewer_notice_height(app, full.x);
    if (begin_panel("##aviso", ImVec2(origin.x, top), ImVec2(full.x, notice_height))) seams::viewer_notice_panel(app);
    ImGui::End();
    top += notice_height;
    separator_line(ImVec2(origin.x, top - 1), ImVec2(origin.x + full.x, top - 1));
  }

  float right = origin.x + full.x;
  if (app.conversation_open) right = conversation_panel(app, gui, origin.x, right, top, origin.y + full.y - top);
  files_dropped(app, gui);

  const ImVec2 central_pos(origin.x, top);
  const ImVec2 central_size(right - origin.x, origin.y + full.y - top);
  if (app.files_open) {
    if (begin_panel("##arquivos", central_pos, central_size)) seams::file_manager_frame(app, gui, status.ended);
    ImGui::End();
  } else {
    app.drawn_image = DrawnImage{};
    if (begin_panel("##tela", central_pos, central_size, kScreenFill, ImVec2(0, 0))) {
      app.drawn_image = remote_screen_panel(app, status);
    }
    ImGui::End();
    if (remote_input_enabled(app.files_open, app.drawn_image.drawn, status.control_allowed, app.close_sent)) {
      forward_input(app, gui, app.drawn_image);
    }
    if (frame.close_requested()) close_session(app);
  }
  apply_window_requests(app, frame);
}

std::unique_ptr<render::WindowApp> make_viewer_window_app(render::GuiContext& gui, asio::any_io_executor runtime,
                                                          config::ConnectConfig connect_config,
                                                          std::optional<config::ConnectTarget> target,
                                                          ViewerSharedHandle shared) {
  auto app = std::make_unique<ViewerApp>(std::move(runtime), std::move(connect_config), std::move(shared));
  app->call_state = call::new_call_state(std::make_shared<vantoria_platform::media::SystemMediaDevices>(), false);
  call::set_repaint_callback(*app->call_state, std::make_shared<call::RepaintCallback>(gui.repaint()));
  app->screen_texture = make_gui_screen_texture(gui);
  if (target) begin_connect(*app, target->id, std::move(target->password));
  return std::make_unique<ViewerWindowApp>(std::move(app));
}

}  // namespace vantoria_app::viewer
