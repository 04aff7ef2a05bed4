#include "app/technician/call_link.h"

#include "app/call/call_messages.h"
#include "app/call/recorder.h"
#include "app/call/recording_control.h"

namespace vantoria_app::technician {

namespace wire = vantoria_core::wire;

CallQueues call_attach_session(const CallHandle& call) {
  if (!call) {
    // Receivers whose senders are already gone: closed, and passed over by the send half.
    auto messages = vantoria_core::sync::make_channel<wire::Message>(1);
    auto media = vantoria_core::sync::make_channel<wire::Message>(1);
    return CallQueues{std::move(messages.rx), std::move(media.rx)};
  }
  call::AttachedQueues queues = call::attach_session(*call);
  return CallQueues{std::move(queues.messages), std::move(queues.media)};
}

void call_set_peer_features(const CallHandle& call, uint64_t features) {
  if (call) call::set_peer_features(*call, features);
}

void call_note_screen_info(const CallHandle& call, const wire::ScreenInfo& info) {
  if (call) call::note_screen_info(*call, info);
}

bool call_is_recording(const CallHandle& call) { return call && call::recording_takes_screen(*call); }

void call_record_tiles(const CallHandle& call, std::vector<wire::EncodedTile> tiles) {
  if (call) call::record_tiles(*call, std::move(tiles));
}

void call_record_frame_end(const CallHandle& call) {
  if (call) call::record_frame_end(*call);
}

void call_record_notice(const CallHandle& call, const char* text) {
  if (call) call::record_notice(*call, text);
}

bool call_recording_wants_full_frame(const CallHandle& call) {
  return call && call::recording_wants_full_frame(*call);
}

void call_handle_message(const CallHandle& call, wire::Message message) {
  if (call) call::handle_call_message(*call, std::move(message));
}

void call_session_ended(const CallHandle& call) {
  if (call) call::media_off_on_session_end(*call);
}

}  // namespace vantoria_app::technician
