#pragma once
// The answer to a call invitation, built so that nothing moves under the pointer: the prompt
// keeps the text and the buttons of what the support side asked for while it is shown (a device
// switched on turns its button into a disabled "microfone ligado" in the same place, a device
// already on is never offered), and right after anything in the window moved a new click is not
// taken, so a double click cannot land its second half on what slid under it.

#include <chrono>
#include <cstdint>
#include <optional>

#include "app/call/call_state.h"

namespace vantoria_app::host_ui {

enum class PromptButton : uint8_t {
  Absent,  // not asked for
  Offer,   // "Ligar microfone" / "Ligar câmera"
  On,      // already on: "microfone ligado" / "câmera ligada", disabled
};

// What the prompt shows in this frame.
struct PromptView {
  call::CallInviteFlags asked;  // the invitation's text
  PromptButton microphone = PromptButton::Absent;
  PromptButton camera = PromptButton::Absent;
  bool operator==(const PromptView&) const = default;
};

// Kept by the window between frames.
struct CallPrompt {
  // What the support side asked for since the prompt appeared. The call narrows its pending
  // invitation as devices go on; the prompt keeps the buttons where they were.
  std::optional<call::CallInviteFlags> asked;
};

// The prompt of this frame, none while no invitation is pending.
std::optional<PromptView> prompt_view(CallPrompt& prompt, const std::optional<call::CallInviteFlags>& pending,
                                      bool mic_on, bool camera_on);

// Remembers when a window's layout last changed, from one key per frame that tells its layouts
// apart, and holds new clicks back for the double-click time after that.
struct ClickGuard {
  std::optional<uint64_t> key;
  std::optional<std::chrono::steady_clock::time_point> changed_at;
};
// Whether a click that begins in this frame is taken.
bool clicks_taken(ClickGuard& guard, uint64_t key, std::chrono::steady_clock::time_point now,
                  std::chrono::steady_clock::duration double_click);

// The conversation window's layout key: the prompt and the call row's devices.
uint64_t conversation_layout_key(const std::optional<PromptView>& view, bool mic_on, bool camera_on);

}  // namespace vantoria_app::host_ui
