#pragma once
// The file manager's decisions that need no window: which keyboard shortcuts fire, how an
// in-place rename goes on, whether a click was a double click, and whether a listing reply is
// the awaited one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/render/events.h"

namespace vantoria_app::viewer_files {

enum class Shortcut : uint8_t {
  Refresh,        // F5
  Up,             // Backspace
  Rename,         // F2
  ConfirmDelete,  // Shift+Delete
  Recycle,        // Delete
  OpenOrCopy,     // Enter
  NewFolder,      // Ctrl+Shift+N
};

struct ShortcutScope {
  bool pointer_over_manager = false;  // and not over a window above it
  bool renaming = false;
  bool text_field_focused = false;  // a path, filter or rename field holds the keyboard
  bool has_selection = false;
  bool has_folder = false;
};

// The shortcuts of the frame's key presses, in the order they are tested (F5, Backspace, then
// with a selected entry F2, Shift+Delete or else Delete, Enter, then Ctrl+Shift+N with a
// folder), each at most once. A key without modifiers in its rule also fires with Shift or Alt
// held, never with Ctrl. Nothing fires while a text field has the keyboard, during a rename, or
// with the pointer elsewhere.
std::vector<Shortcut> file_shortcuts(const render::UiEvents& events, const ShortcutScope& scope);

// One frame of the in-place rename editor.
enum class RenameStep : uint8_t { Continue, Commit, Cancel };
RenameStep rename_step(bool focus_requested_this_frame, bool lost_focus, bool enter_pressed,
                       bool escape_pressed);

// A primary-button release of this frame that completes exactly a double click (a triple click
// is not one), and where it happened.
struct ReleasePoint {
  float x = 0;
  float y = 0;
};
std::optional<ReleasePoint> double_click_release(const render::UiEvents& events);
bool primary_pressed(const render::UiEvents& events);
bool escape_pressed(const render::UiEvents& events);
bool enter_pressed(const render::UiEvents& events);

// A name as one line the user can read: control characters (a newline, a tab, escape, the C1
// controls) become visible escapes like \n, \t, \x1b and \u0085. Display only: every operation
// uses the real name.
std::string one_line_name(std::string_view name);

// Takes the reply when it answers the awaited request (and forgets the request); false for a
// reply to a request no longer awaited.
bool take_awaited_reply(std::optional<uint32_t>& awaited, uint32_t req);

}  // namespace vantoria_app::viewer_files
