#pragma once
// What the support session uses of the call engine (conversation, call, recording): the one
// place where the session meets it. A session without a call state runs without the engine.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/sync/queue.h"
#include "core/wire/message.h"

namespace vantoria_app::call {
struct CallState;
}

namespace vantoria_app::technician {

using CallHandle = std::shared_ptr<call::CallState>;
using MessageReceiver = vantoria_core::sync::Receiver<vantoria_core::wire::Message>;

// The call engine's two queues towards the session: messages, then media.
struct CallQueues {
  MessageReceiver messages;
  MessageReceiver media;
};

// The session starts: the call engine's queues to it. Without a call state both are closed.
CallQueues call_attach_session(const CallHandle& call);
// The peer's answer to the capability probe.
void call_set_peer_features(const CallHandle& call, uint64_t features);
void call_note_screen_info(const CallHandle& call, const vantoria_core::wire::ScreenInfo& info);
// True while a recording of the whole session runs: only then are screen events built for it.
bool call_is_recording(const CallHandle& call);
// Hands events to an active recording; dropped when none is active.
void call_record_tiles(const CallHandle& call, std::vector<vantoria_core::wire::EncodedTile> tiles);
void call_record_frame_end(const CallHandle& call);
void call_record_notice(const CallHandle& call, const char* text);
// True when an active recording wants a full frame now.
bool call_recording_wants_full_frame(const CallHandle& call);
// A received conversation, call or recording message.
void call_handle_message(const CallHandle& call, vantoria_core::wire::Message message);
// The session is over: media off, recording stopped, queues dropped.
void call_session_ended(const CallHandle& call);

}  // namespace vantoria_app::technician
