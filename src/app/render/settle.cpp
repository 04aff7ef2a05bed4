#include "app/render/settle.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

namespace vantoria_app::render {

namespace {

uint64_t mix(uint64_t hash, uint64_t value) {
  return hash ^ (value + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2));
}

uint64_t mix(uint64_t hash, float value) { return mix(hash, uint64_t{std::bit_cast<uint32_t>(value)}); }

template <typename T>
uint64_t mix_buffer(uint64_t hash, const ImVector<T>& buffer) {
  const std::string_view bytes(reinterpret_cast<const char*>(buffer.Data), size_t(buffer.Size) * sizeof(T));
  return mix(hash, uint64_t{std::hash<std::string_view>{}(bytes)});
}

}  // namespace

uint64_t draw_data_fingerprint(const ImDrawData& data) {
  uint64_t hash = mix(uint64_t{data.Valid}, uint64_t(data.CmdListsCount));
  for (float value : {data.DisplayPos.x, data.DisplayPos.y, data.DisplaySize.x, data.DisplaySize.y,
                      data.FramebufferScale.x, data.FramebufferScale.y}) {
    hash = mix(hash, value);
  }
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& list = *data.CmdLists[i];
    hash = mix_buffer(hash, list.VtxBuffer);
    hash = mix_buffer(hash, list.IdxBuffer);
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      for (float value : {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w}) hash = mix(hash, value);
      hash = mix(hash, uint64_t(reinterpret_cast<uintptr_t>(cmd.TextureId)));
      hash = mix(hash, uint64_t(cmd.VtxOffset));
      hash = mix(hash, uint64_t(cmd.IdxOffset));
      hash = mix(hash, uint64_t(cmd.ElemCount));
      hash = mix(hash, uint64_t(cmd.UserCallback != nullptr));
    }
  }
  return hash;
}

bool imgui_window_measuring() {
  const ImGuiContext* context = ImGui::GetCurrentContext();
  if (!context) return false;
  for (const ImGuiWindow* window : context->Windows) {
    if (window->Active && (window->HiddenFramesCannotSkipItems > 0 || window->HiddenFramesForRenderOnly > 0)) {
      return true;
    }
  }
  return false;
}

void FramePrint::add_current_window(const ImDrawData& data) {
  hash = mix(hash, draw_data_fingerprint(data));
  measuring = measuring || imgui_window_measuring();
}

void SettleTracker::wake(WakeKind kind) {
  const bool input = kind == WakeKind::Input;
  const int min_frames = input ? 2 : 1;
  const int max_frames = input ? kMaxFramesAfterInput : kind == WakeKind::Request ? kMaxFramesAfterRequest : 1;
  min_frames_ = drawing_ ? std::max(min_frames_ - drawn_, min_frames) : min_frames;
  max_frames_ = drawing_ ? std::max(max_frames_ - drawn_, max_frames) : max_frames;
  drawn_ = 0;
  drawing_ = true;
}

void SettleTracker::frame_drawn(const FramePrint& print) {
  ++drawn_;
  const bool settled = drawn_ >= min_frames_ && !print.measuring && last_ == print.hash;
  const bool spent = drawn_ >= kMaxSettleFrames || (drawn_ >= max_frames_ && !print.measuring);
  last_ = print.hash;
  if (settled || spent) drawing_ = false;
}

}  // namespace vantoria_app::render
