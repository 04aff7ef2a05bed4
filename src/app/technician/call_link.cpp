#include "app/technician/call_link.h"

namespace vantoria_app::technician {

namespace wire = vantoria_core::wire;

CallQueues call_attach_session(const CallHandle&) {
  // Receivers whose senders are already gone: closed, and passed over by the send half.
  auto messages = vantoria_core::sync::make_channel<wire::Message>(1);
  auto media = vantoria_core::sync::make_channel<wire::Message>(1);
  return CallQueues{std::move(messages.rx), std::move(media.rx)};
}

void call_set_peer_features(const CallHandle&, uint64_t) {}

void call_note_screen_info(const CallHandle&, const wire::ScreenInfo&) {}

bool call_is_recording(const CallHandle&) { return false; }

void call_record_tiles(const CallHandle&, std::vector<wire::EncodedTile>) {}

void call_record_frame_end(const CallHandle&) {}

void call_record_notice(const CallHandle&, const char*) {}

bool call_recording_wants_full_frame(const CallHandle&) { return false; }

void call_handle_message(const CallHandle&, wire::Message) {}

void call_session_ended(const CallHandle&) {}

}  // namespace vantoria_app::technician
