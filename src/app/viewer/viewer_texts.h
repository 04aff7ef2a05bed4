#pragma once
// The support window's decisions that depend on no drawing: the connect form's checks, the status
// line's items, the session buttons and their labels.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/render/recorder.h"
#include "core/id/device_id.h"
#include "core/wire/message.h"

namespace vantoria_app::viewer {

inline constexpr const char* kBadIdText = "ID inválido (são 9 dígitos)";
inline constexpr const char* kNoPasswordText = "digite a senha";

// The connect form's verdict: the ID to connect to, or the one error to show. The ID is checked
// first, so with both fields wrong only the ID error is shown.
struct ConnectCheck {
  std::optional<vantoria_core::id::DeviceId> id;
  const char* error = nullptr;
};
ConnectCheck validate_connect(const std::string& id_input, const std::string& password_input);

// What the status line copies from the shared record each frame.
struct StatusCopy {
  std::string status_text;
  bool ended = false;
  std::optional<uint64_t> rtt_ms;
  std::optional<bool> direct_link;
  std::optional<bool> control_allowed;
  bool input_blocked = false;
};

struct StatusItem {
  std::string text;
  std::optional<render::UiColor> colour;  // none: the style's text colour
  const char* hover = nullptr;  // tooltip text, if any
  int keep = 0;                 // on a short line, lower gives way first (ties: the later one)
  bool figure = false;          // a rate or a time: shown whole or left out, never cut
};

// The status line left to right, separators between items implied.
std::vector<StatusItem> status_items(const StatusCopy& status, double frames_per_second,
                                     double kilobytes_per_second);

// The session buttons, rightmost first.
enum class TopButton : uint8_t {
  Reconnect,       // "Reconectar"
  OtherDevice,     // "Outro dispositivo"
  CloseWindow,     // "Fechar"
  EndSession,      // "Encerrar"
  Recording,       // "Gravar" or "Parar gravação mm:ss"
  Conversation,    // "Conversa..."
  RefreshScreen,   // "Atualizar tela"
  Files,           // "Arquivos"
  TaskManager,     // "Gerenciador de tarefas"
  CtrlAltDel,      // "Ctrl+Alt+Del"
};
std::vector<TopButton> top_bar_buttons(bool ended, std::optional<bool> control_allowed);

// The top bar's layout: buttons from the right edge, rightmost first; the status items take
// what is left and give way first (the last one that fits is cut with "…"); buttons that find
// no room beside the shortest status go to a second row, so none ever overlaps another.
struct BarPlacement {
  float x = 0;  // left edge
  int row = 0;
};
struct TopBarLayout {
  std::vector<BarPlacement> buttons;  // in the order of `widths`
  float status_width = 0;             // room for the status items on the first row
  int rows = 1;
};
inline constexpr float kStatusMinWidth = 120;
TopBarLayout layout_top_bar(float left, float right, const std::vector<float>& widths, float spacing,
                            float status_min = kStatusMinWidth);

using TextMeasure = std::function<float(std::string_view)>;
// The items that fit in `width` with `separator` points between two, in their order. While they
// do not fit, the item with the lowest `keep` gives way: cut with "…" to the room left (at least
// one character and the mark) when that makes the line fit and it is not a figure, else left out.
std::vector<StatusItem> fit_status_items(std::vector<StatusItem> items, float width, float separator,
                                         const TextMeasure& measure);

// "Parar gravação mm:ss"; minutes do not wrap at 60.
std::string stop_recording_label(uint64_t elapsed_seconds);

// The conversation button's text and whether it is drawn white on blue.
struct ConversationButton {
  std::string text;
  bool highlighted = false;
};
ConversationButton conversation_button(bool open, uint64_t unread);

// The window's single notice line.
struct ViewerNotice {
  std::string text;
  bool ok = false;
  std::optional<std::string> recording_path;
};

// The notice of a stopped recording: failed, or saved with its size and the records lost to a
// slow disk.
ViewerNotice recording_failed_notice(const std::string& error);
ViewerNotice recording_saved_notice(const std::string& path, uint64_t size_bytes, uint64_t lost_records);

// The recording modes of the "Gravar" menu, in the order offered.
struct RecordingChoice {
  const char* label;
  vantoria_core::wire::RecordingMode mode;
  const char* hover;
};
inline constexpr RecordingChoice kRecordingChoices[] = {
    {"Sessão completa", vantoria_core::wire::RecordingMode::Full, "tela, conversa, áudio e câmeras"},
    {"Só a chamada", vantoria_core::wire::RecordingMode::CallOnly, "áudio e câmeras"},
};

// A start attempt from the menu: "gravando em {path}", or the reason it did not start.
ViewerNotice recording_started_notice(const std::string& path);
ViewerNotice recording_refused_notice(const std::string& reason);

// The relay's "busy" while the client waits after a wrong password, as the technician should
// read it.
std::string client_paused_text(std::chrono::seconds left);

inline const char* files_button_label(bool open) { return open ? "Arquivos (fechar)" : "Arquivos"; }

}  // namespace vantoria_app::viewer
