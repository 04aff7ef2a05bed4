#include "app/call/call_state.h"

#include <bit>

#include "app/call/chat.h"
#include "app/call/media_callbacks.h"

namespace vantoria_app::call {

namespace wire = vantoria_core::wire;

CallState::CallState(std::shared_ptr<MediaDevices> devices_in, bool client)
    : devices(std::move(devices_in)), is_client(client),
      mixer(std::make_shared<vantoria_core::media::AudioMixer>(1)),
      recorder(std::make_shared<RecorderSlot>()),
      mic_level(std::make_shared<std::atomic<uint32_t>>(0)),
      local_camera_seq(std::make_shared<std::atomic<uint64_t>>(0)),
      media_dropped(std::make_shared<std::atomic<uint64_t>>(0)) {}

CallHandle new_call_state(std::shared_ptr<MediaDevices> devices, bool is_client) {
  return std::make_shared<CallState>(std::move(devices), is_client);
}

CallHandle new_call_state_without_devices(bool is_client) {
  return new_call_state(std::make_shared<vantoria_core::media::NoMediaDevices>(), is_client);
}

const char* peer_label(const CallState& call) { return call.is_client ? "o suporte" : "o cliente"; }

AttachedQueues attach_session(CallState& call) {
  auto messages = vantoria_core::sync::make_channel<Message>(kCallMessageCapacity);
  auto media = vantoria_core::sync::make_channel<Message>(kCallMediaCapacity);
  std::optional<PeerLink> old_link;
  {
    CallLock state(call);
    old_link = std::move(state->peer_link);
    state->peer_link = PeerLink{std::move(messages.tx), std::move(media.tx)};
    state->conversation.entries.clear();
    state->conversation.unread = 0;
    ++state->conversation.revision;
    state->peer_media = PeerMedia{};
    state->remote_camera.reset();
    state->pending_invite.reset();
    state->peer_recording.reset();
    state->screen_info.reset();
    state->device_error.reset();
    state->peer_audio_run = PeerMediaRun{};
    state->peer_video_run = PeerMediaRun{};
    state->speaker_opening = false;
    ++state->session_generation;
    ++state->speaker_span;
  }
  old_link.reset();
  clear_call_mixer(call);
  call.peer_features.store(0);
  call.peer_features_known.store(false);
  call.session_active.store(true);
  request_repaint(call);
  return AttachedQueues{std::move(messages.rx), std::move(media.rx)};
}

bool send_to_peer(CallState& call, Message message) {
  MessageSender sender;
  {
    CallLock state(call);
    if (!state->peer_link) return false;
    sender = state->peer_link->messages;
  }
  return sender.try_send(std::move(message)) == vantoria_core::sync::SendStatus::Sent;
}

void set_repaint_callback(CallState& call, std::shared_ptr<RepaintCallback> callback) {
  std::shared_ptr<RepaintCallback> old;
  {
    std::lock_guard<std::mutex> lock(call.repaint_lock);
    old = std::exchange(call.repaint, std::move(callback));
  }
}

void request_repaint(CallState& call) {
  std::shared_ptr<RepaintCallback> callback;
  {
    std::lock_guard<std::mutex> lock(call.repaint_lock);
    callback = call.repaint;
  }
  if (callback && *callback) (*callback)();
}

void set_peer_features(CallState& call, uint64_t features) {
  call.peer_features.store(features);
  call.peer_features_known.store(true);
  if ((features & wire::FEATURE_CONVERSATION) == 0) {
    add_system_note(call, std::string(peer_label(call)) +
                              " usa uma versão antiga do Kelvano: sem conversa, chamada nem gravação nesta sessão");
  } else {
    request_repaint(call);
  }
}

std::optional<std::string> check_peer_feature(const CallState& call, uint64_t feature) {
  if (!call.session_active.load()) return std::string(kNoSessionText);
  if (call.peer_features_known.load()) {
    if ((call.peer_features.load() & feature) != 0) return std::nullopt;
    return std::string(peer_label(call)) + " usa uma versão antiga do Kelvano, sem este recurso";
  }
  return std::string(kWaitingPeerText);
}

CallSnapshot call_snapshot(CallState& call) {
  CallSnapshot snapshot;
  if (call.peer_features_known.load()) snapshot.peer_features = call.peer_features.load();
  snapshot.mic_level = load_level(*call.mic_level);
  CallLock state(call);
  snapshot.device_error = state->device_error;
  snapshot.unread = state->conversation.unread;
  snapshot.pending_invite = state->pending_invite;
  snapshot.session_attached = state->peer_link.has_value();
  snapshot.mic_on = state->microphone_stream != nullptr;
  snapshot.camera_on = state->camera_stream != nullptr;
  snapshot.peer_media = state->peer_media;
  snapshot.peer_recording = state->peer_recording;
  return snapshot;
}

std::optional<MediaSink> clone_media_sink(CallState& call) {
  CallLock state(call);
  if (!state->peer_link) return std::nullopt;
  return MediaSink{state->peer_link->media, call.media_dropped, call.recorder};
}

void clear_device_error(CallState& call) {
  CallLock state(call);
  state->device_error.reset();
}

float load_level(const std::atomic<uint32_t>& cell) { return std::bit_cast<float>(cell.load()); }

void store_level(std::atomic<uint32_t>& cell, float level) { cell.store(std::bit_cast<uint32_t>(level)); }

uint64_t now_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

}  // namespace vantoria_app::call
