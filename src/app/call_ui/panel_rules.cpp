#include "app/call_ui/panel_rules.h"

#include <algorithm>
#include <system_error>

#include "app/call/chat.h"
#include "app/call/recording_control.h"
#include "core/files/names.h"
#include "core/recording/file_io.h"
#include "core/recording/transcript.h"
#include "platform/console/local_time.h"

namespace vantoria_app::call_ui {

namespace wire = vantoria_core::wire;
namespace rec = vantoria_core::recording;

PanelAvailability panel_availability(const call::CallSnapshot& snapshot) {
  PanelAvailability out;
  const bool known = snapshot.session_attached && snapshot.peer_features.has_value();
  out.call = known && (*snapshot.peer_features & wire::FEATURE_CALL) != 0;
  out.conversation = known && (*snapshot.peer_features & wire::FEATURE_CONVERSATION) != 0;
  out.call_row = out.call || snapshot.mic_on || snapshot.camera_on;
  return out;
}

std::string peer_media_line(const call::PeerMedia& media, std::string_view peer_word) {
  const char* state = media.mic && media.cam ? ": microfone e câmera ligados"
                      : media.mic            ? ": microfone ligado"
                      : media.cam            ? ": câmera ligada"
                                             : ": microfone e câmera desligados";
  return std::string(peer_word) + state;
}

std::string invite_hover(std::string_view peer_word) {
  return "pede ao " + std::string(peer_word) + " para ligar microfone e câmera (ele decide)";
}

std::optional<PanelStatus> send_call_invite(call::CallState& call) {
  if (auto refused = call::check_peer_feature(call, wire::FEATURE_CALL)) return PanelStatus{*refused, false};
  if (!call::send_to_peer(call, call::Message{wire::CallInvite{true, true}})) {
    return PanelStatus{call::kNoSessionText, false};
  }
  call::add_system_note(call, kInviteSentNote);
  return std::nullopt;
}

std::string message_time_label(std::string_view local_time) {
  const size_t end = local_time.find_last_not_of(' ');
  if (end == std::string_view::npos) return {};
  const size_t blank = local_time.find_last_of(' ', end);
  const size_t start = blank == std::string_view::npos ? 0 : blank + 1;
  return std::string(local_time.substr(start, end + 1 - start));
}

CameraTextureStep camera_texture_step(const call::FrameChange& change, std::optional<PictureSize> texture) {
  if (std::holds_alternative<call::FrameUnchanged>(change)) return CameraTextureStep::Keep;
  if (std::holds_alternative<call::FrameCleared>(change)) return CameraTextureStep::Free;
  const call::Frame& picture = std::get<call::Frame>(change);
  if (texture && texture->width == picture.width && texture->height == picture.height) {
    return CameraTextureStep::UpdateInPlace;
  }
  return CameraTextureStep::Create;
}

namespace {

DrawSize scaled(PictureSize picture, float scale) {
  return DrawSize{static_cast<float>(picture.width) * scale, static_cast<float>(picture.height) * scale};
}

}  // namespace

DrawSize remote_picture_size(float available_width, PictureSize picture) {
  if (picture.width == 0) return {};
  return scaled(picture, std::min(available_width / static_cast<float>(picture.width), 1.5f));
}

DrawSize local_picture_size(float available_width, PictureSize picture) {
  if (picture.width == 0) return {};
  return scaled(picture, std::min(0.45f * available_width / static_cast<float>(picture.width), 1.0f));
}

std::vector<uint8_t> camera_rgba(const call::Frame& frame) {
  const size_t pixels = std::min(frame.data.size() / 4, size_t{frame.width} * frame.height);
  std::vector<uint8_t> out(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    out[i * 4 + 0] = frame.data[i * 4 + 2];
    out[i * 4 + 1] = frame.data[i * 4 + 1];
    out[i * 4 + 2] = frame.data[i * 4 + 0];
    out[i * 4 + 3] = 255;
  }
  return out;
}

std::filesystem::path conversations_dir() { return call::recordings_dir().parent_path() / "Conversas"; }

std::string conversation_file_name(std::string_view local_time) {
  return "Conversa " + call::sanitize_file_name_part(local_time) + ".txt";
}

std::string conversation_transcript(call::CallState& call, std::string_view peer_word) {
  std::vector<call::ConversationEntry> entries;
  {
    call::CallLock state(call);
    entries.assign(state->conversation.entries.begin(), state->conversation.entries.end());
  }
  return rec::format_transcript(entries, "Você", peer_word, vantoria_platform::console::format_local_time);
}

PanelStatus save_conversation(const std::string& transcript, const std::filesystem::path& folder,
                              std::string_view local_time) {
  if (transcript.empty()) return PanelStatus{"a conversa está vazia", false};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return PanelStatus{"não foi possível criar " + folder.string() + ": " + ec.message(), false};
  const std::filesystem::path path = vantoria_core::files::unique_path(folder, conversation_file_name(local_time));
  auto file = rec::create_new_file(path);
  if (!file.ok()) return PanelStatus{"não foi possível salvar: " + vantoria_core::core_error_display(file.error()), false};
  rec::BufferedFile out(std::move(file.value()), 64 * 1024);
  static constexpr uint8_t kUtf8Mark[] = {0xEF, 0xBB, 0xBF};
  vantoria_core::Status written = out.write(vantoria_core::ByteView(kUtf8Mark, sizeof kUtf8Mark));
  if (written.ok()) {
    written = out.write(vantoria_core::ByteView(reinterpret_cast<const uint8_t*>(transcript.data()), transcript.size()));
  }
  if (written.ok()) written = out.flush();
  if (!written.ok()) return PanelStatus{"não foi possível salvar: " + vantoria_core::core_error_display(written.error()), false};
  return PanelStatus{"conversa salva em " + path.string(), true};
}

}  // namespace vantoria_app::call_ui
