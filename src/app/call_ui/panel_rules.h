#pragma once
// The conversation panel's decisions that need no drawing: what is available, the texts it
// shows, how large the camera pictures are drawn, what a new camera picture does to its texture
// and saving the conversation to a text file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/call/call_messages.h"
#include "app/call/call_state.h"

namespace vantoria_app::call_ui {

// The last result of a panel action, shown until the next one.
struct PanelStatus {
  std::string text;
  bool ok = false;
  bool operator==(const PanelStatus&) const = default;
};

// What the panel may offer this frame.
struct PanelAvailability {
  bool call = false;          // the peer takes calls
  bool conversation = false;  // the peer takes chat lines
  bool call_row = false;      // the call row is usable (also to switch an own device off)
  bool operator==(const PanelAvailability&) const = default;
};
PanelAvailability panel_availability(const call::CallSnapshot& snapshot);

// "cliente: microfone ligado" and the like.
std::string peer_media_line(const call::PeerMedia& media, std::string_view peer_word);
// The hover text of "Convidar".
std::string invite_hover(std::string_view peer_word);
inline constexpr const char* kInviteSentNote = "convite para a chamada enviado ao cliente";
// "Convidar": the check, then the invitation. None when it was sent (the note is written).
std::optional<PanelStatus> send_call_invite(call::CallState& call);

// The time of day of a conversation line: the last blank-separated word of the local time.
std::string message_time_label(std::string_view local_time);

// What a new camera picture does to its texture.
enum class CameraTextureStep : uint8_t { Keep, Free, UpdateInPlace, Create };
struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
CameraTextureStep camera_texture_step(const call::FrameChange& change, std::optional<PictureSize> texture);

// The drawn size of the peer's picture (at most 1.5 times larger) and of the own one (at most
// 0.45 of the width, never enlarged), in points.
struct DrawSize {
  float width = 0;
  float height = 0;
};
DrawSize remote_picture_size(float available_width, PictureSize picture);
DrawSize local_picture_size(float available_width, PictureSize picture);

// The picture's BGRA pixels as opaque RGBA.
std::vector<uint8_t> camera_rgba(const call::Frame& frame);

// Documents/Kelvano/Conversas: the recordings' folder with its last part replaced.
std::filesystem::path conversations_dir();
// "Conversa {local date and time}.txt", cleaned as recording names are.
std::string conversation_file_name(std::string_view local_time);
// The conversation as the transcript saves it ("Você" and the peer word); empty without lines.
std::string conversation_transcript(call::CallState& call, std::string_view peer_word);
// Writes the transcript under a free name in `folder` (created), the UTF-8 mark first; never
// replaces a file. The status tells the path or the failure.
PanelStatus save_conversation(const std::string& transcript, const std::filesystem::path& folder,
                              std::string_view local_time);

}  // namespace vantoria_app::call_ui
