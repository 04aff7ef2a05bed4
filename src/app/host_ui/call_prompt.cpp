#include "app/host_ui/call_prompt.h"

namespace vantoria_app::host_ui {

namespace {

PromptButton button_of(bool asked, bool on) {
  if (!asked) return PromptButton::Absent;
  return on ? PromptButton::On : PromptButton::Offer;
}

}  // namespace

std::optional<PromptView> prompt_view(CallPrompt& prompt, const std::optional<call::CallInviteFlags>& pending,
                                      bool mic_on, bool camera_on) {
  if (!pending) {
    prompt.asked.reset();
    return std::nullopt;
  }
  // A new invitation while one is shown may ask for more; what was asked before stays.
  call::CallInviteFlags asked = prompt.asked.value_or(call::CallInviteFlags{});
  asked.audio = asked.audio || pending->audio;
  asked.video = asked.video || pending->video;
  prompt.asked = asked;
  return PromptView{asked, button_of(asked.audio, mic_on), button_of(asked.video, camera_on)};
}

bool clicks_taken(ClickGuard& guard, uint64_t key, std::chrono::steady_clock::time_point now,
                  std::chrono::steady_clock::duration double_click) {
  if (guard.key && *guard.key != key) guard.changed_at = now;
  guard.key = key;
  return !guard.changed_at || now - *guard.changed_at >= double_click;
}

uint64_t conversation_layout_key(const std::optional<PromptView>& view, bool mic_on, bool camera_on) {
  uint64_t key = (mic_on ? 1u : 0u) | (camera_on ? 2u : 0u);
  if (!view) return key;
  key |= 4u;
  key |= uint64_t(view->asked.audio) << 3 | uint64_t(view->asked.video) << 4;
  key |= uint64_t(view->microphone) << 5 | uint64_t(view->camera) << 7;
  return key;
}

}  // namespace vantoria_app::host_ui
