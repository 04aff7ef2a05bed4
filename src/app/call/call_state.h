#pragma once
// The one shared record behind a session's conversation, call and recording. The session loop,
// the windows and the capture callbacks use it at the same time; it outlives sessions.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "app/call/conversation.h"
#include "core/media/audio.h"
#include "core/media/devices.h"
#include "core/recording/writer.h"
#include "core/screen/frame.h"
#include "core/sync/queue.h"
#include "core/wire/message.h"

namespace vantoria_app::call {

using vantoria_core::wire::Message;
using MessageSender = vantoria_core::sync::Sender<Message>;
using MessageReceiver = vantoria_core::sync::Receiver<Message>;
using vantoria_core::media::MediaDevices;
using vantoria_core::media::MediaStreamHandle;
using vantoria_core::screen::Frame;

inline constexpr size_t kCallMessageCapacity = 64;
inline constexpr size_t kCallMediaCapacity = 12;

inline constexpr const char* kNoSessionText = "sem sessão ativa";
inline constexpr const char* kWaitingPeerText = "aguardando o outro lado responder; tente de novo em instantes";

// Asks the window to draw a new frame; never called under a lock of the call state.
using RepaintCallback = std::function<void()>;

// The call engine's two ways to the session loop. Sends only try: full or closed drops.
struct PeerLink {
  MessageSender messages;  // conversation, call control, recording, RequestFull
  MessageSender media;     // Audio and Video from the capture callbacks
};

struct PeerMedia {
  bool mic = false;
  bool cam = false;
  bool operator==(const PeerMedia&) const = default;
};

// The peer's current run of Audio or Video blocks. Numbers restart at 1 with every opening of a
// device; a run announced off only ends for a block whose number restarted: blocks still coming
// with higher numbers were sent before the off and are stale.
struct PeerMediaRun {
  std::optional<uint32_t> last_seq;
  bool announced_off = false;
};

struct CallInviteFlags {
  bool audio = false;
  bool video = false;
  bool operator==(const CallInviteFlags&) const = default;
};

// The active recording's writer, shared with the capture callbacks.
struct RecorderSlot {
  std::mutex lock;
  std::unique_ptr<vantoria_core::recording::RecordingWriter> writer;
};

// The result of stopping a recording, left for the support window.
struct RecordingFailed {
  std::string text;
  bool operator==(const RecordingFailed&) const = default;
};
using RecordingOutcome = std::variant<vantoria_core::recording::RecordingSummary, RecordingFailed>;

// What a capture callback takes with it while a session runs.
struct MediaSink {
  MessageSender media;
  std::shared_ptr<std::atomic<uint64_t>> media_dropped;
  std::shared_ptr<RecorderSlot> recorder;
};

// The fields under the state lock.
struct CallFields {
  ConversationLog conversation;
  std::optional<Frame> remote_camera;
  std::optional<Frame> local_camera;
  std::optional<std::string> device_error;
  std::optional<RecordingOutcome> recording_outcome;
  std::optional<vantoria_core::wire::ScreenInfo> screen_info;
  std::optional<std::chrono::steady_clock::time_point> last_full_frame_request;
  std::optional<PeerLink> peer_link;
  MediaStreamHandle microphone_stream;
  MediaStreamHandle camera_stream;
  MediaStreamHandle speaker_stream;
  std::optional<CallInviteFlags> pending_invite;
  PeerMedia peer_media;
  std::optional<vantoria_core::wire::RecordingMode> peer_recording;
  PeerMediaRun peer_audio_run;
  PeerMediaRun peer_video_run;
  // The speaker is being opened off the session's thread; audio meanwhile goes to the mixer.
  bool speaker_opening = false;
  // Grows at every attach and every session end: a device whose open straddled either belongs
  // to no session and is closed instead of stored.
  uint64_t session_generation = 0;
  // Grows whenever the speaker is dropped (the peer's microphone went off, a session ended): an
  // opening begun before belongs to no span.
  uint64_t speaker_span = 0;
};

struct CallState : std::enable_shared_from_this<CallState> {
  CallState(std::shared_ptr<MediaDevices> devices, bool is_client);
  CallState(const CallState&) = delete;
  CallState& operator=(const CallState&) = delete;

  const std::shared_ptr<MediaDevices> devices;
  const bool is_client;

  std::mutex state_lock;
  CallFields fields;

  std::mutex repaint_lock;
  std::shared_ptr<RepaintCallback> repaint;

  // Shared with the capture and speaker callbacks.
  std::shared_ptr<vantoria_core::media::AudioMixer> mixer;  // one source: the peer's voice
  std::shared_ptr<RecorderSlot> recorder;
  std::shared_ptr<std::atomic<uint32_t>> mic_level;  // bits of an f32
  std::shared_ptr<std::atomic<uint64_t>> local_camera_seq;
  std::shared_ptr<std::atomic<uint64_t>> media_dropped;

  std::atomic<uint64_t> remote_camera_seq{0};
  std::atomic<uint64_t> peer_features{0};
  std::atomic<bool> peer_features_known{false};
  std::atomic<bool> session_active{false};
};

using CallHandle = std::shared_ptr<CallState>;

// Exclusive access to the fields under the state lock.
class CallLock {
 public:
  explicit CallLock(CallState& call) : lock_(call.state_lock), fields_(call.fields) {}
  CallFields* operator->() { return &fields_; }
  CallFields& operator*() { return fields_; }

 private:
  std::unique_lock<std::mutex> lock_;
  CallFields& fields_;
};
inline CallLock lock_call_state(CallState& call) { return CallLock(call); }

// A copy for the windows, made in one locked step.
struct CallSnapshot {
  std::optional<uint64_t> peer_features;
  std::optional<std::string> device_error;
  uint64_t unread = 0;
  float mic_level = 0.0f;
  std::optional<CallInviteFlags> pending_invite;
  bool session_attached = false;
  bool mic_on = false;
  bool camera_on = false;
  PeerMedia peer_media;
  std::optional<vantoria_core::wire::RecordingMode> peer_recording;
};

CallHandle new_call_state(std::shared_ptr<MediaDevices> devices, bool is_client);
// Over NoMediaDevices: the headless client and the service agent.
CallHandle new_call_state_without_devices(bool is_client);

// "o suporte" on the client side, "o cliente" on the support side.
const char* peer_label(const CallState& call);

struct AttachedQueues {
  MessageReceiver messages;
  MessageReceiver media;
};
// A session starts: the per-session fields are reset and the loop gets both queues.
AttachedQueues attach_session(CallState& call);

// True when the message was queued for the peer; never waits.
bool send_to_peer(CallState& call, Message message);

void set_repaint_callback(CallState& call, std::shared_ptr<RepaintCallback> callback);
void request_repaint(CallState& call);

// The peer's bits from the capability probe.
void set_peer_features(CallState& call, uint64_t features);
// None when the peer can do it now, else the text for the user.
std::optional<std::string> check_peer_feature(const CallState& call, uint64_t feature);

CallSnapshot call_snapshot(CallState& call);
std::optional<MediaSink> clone_media_sink(CallState& call);
void clear_device_error(CallState& call);

float load_level(const std::atomic<uint32_t>& cell);
void store_level(std::atomic<uint32_t>& cell, float level);

// Wall-clock milliseconds since 1970; 0 before it.
uint64_t now_millis();

}  // namespace vantoria_app::call
