#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoria_platform::window {

// How one of our windows shows in the picture sent to the technician. The X server cannot leave
// a window out of a screen copy, so our capture paints excluded windows black.
enum class CaptureAppearance : uint8_t { Invisible = 0, Black = 1 };

std::string_view capture_appearance_name(CaptureAppearance appearance);  // "Invisible", "Black"

// Logged (with the field `title`) when a window is first painted black in our capture.
inline constexpr std::string_view kBlackFallbackWarning =
    "X11 sem exclusão de janelas da captura (o servidor X não deixa uma janela fora da imagem); "
    "a janela aparece preta para o suporte";

// The GUI thread records each top-level window it creates (its X window number); this stands in
// for asking the system which windows the calling thread created.
void register_own_window(unsigned long window);

// Excludes the titled windows registered by the calling thread from every screen capture of this
// process and lists them (title, appearance) in registration order. Safe to call again and again:
// a window already excluded is only listed. Never fails; a window that cannot be read is logged
// and left out.
std::vector<std::pair<std::string, CaptureAppearance>> hide_windows_from_capture();

// For the capture engine: the windows to paint black, and forgetting one that no longer exists.
std::vector<unsigned long> excluded_windows();
void forget_window(unsigned long window);

}  // namespace vantoria_platform::window
