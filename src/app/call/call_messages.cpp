#include "app/call/call_messages.h"

#include <thread>

#include "app/call/chat.h"
#include "app/call/media_callbacks.h"
#include "app/call/recorder.h"
#include "app/call/recording_control.h"
#include "core/log/log.h"

namespace vantoria_app::call {

namespace wire = vantoria_core::wire;
namespace log = vantoria_core::log;
using vantoria_core::Result;
using vantoria_core::media::device_error_text;

namespace {

constexpr std::string_view kLogTarget = "vantoria_app::call";

const char* switched(bool on) { return on ? "ligou" : "desligou"; }

const char* mode_words(wire::RecordingMode mode) {
  return mode == wire::RecordingMode::Full ? "sessão completa" : "áudio e vídeo da chamada";
}

void handle_chat(CallState& call, const wire::Chat& chat) {
  std::optional<std::string> text = sanitize_chat_text(chat.text);
  if (!text) return;
  record_chat(call, kSenderPeer, *text);
  {
    CallLock state(call);
    chat_history_push(state->conversation, kSenderPeer, std::move(*text), now_millis());
  }
  request_repaint(call);
}

// True when a received block belongs to a run that is on: the first block of a restarted run
// ends an announced off, a later block of the old run is dropped.
bool accept_run(PeerMediaRun& run, uint32_t seq) {
  if (run.announced_off) {
    if (run.last_seq && seq > *run.last_seq) {
      run.last_seq = seq;
      return false;
    }
    run.announced_off = false;
  }
  run.last_seq = seq;
  return true;
}

void handle_media_state(CallState& call, const wire::MediaState& media) {
  PeerMedia old;
  MediaStreamHandle closed_speaker;
  {
    CallLock state(call);
    old = state->peer_media;
    state->peer_media = PeerMedia{media.mic, media.cam};
    state->peer_audio_run.announced_off = !media.mic;
    state->peer_video_run.announced_off = !media.cam;
    if (!media.cam) state->remote_camera.reset();
    if (!media.mic) {
      closed_speaker = std::move(state->speaker_stream);
      state->speaker_opening = false;
      ++state->speaker_span;
    }
    // The speaker closes before the lock is released; its callback never takes this lock.
    closed_speaker.reset();
  }
  const std::string label = peer_label(call);
  if (old.mic != media.mic) add_system_note(call, label + " " + switched(media.mic) + " o microfone");
  if (old.cam != media.cam) add_system_note(call, label + " " + switched(media.cam) + " a câmera");
  if (!media.mic) clear_call_mixer(call);
}

void handle_invite(CallState& call, const wire::CallInvite& invite) {
  if (!call.is_client || (!invite.audio && !invite.video)) return;
  {
    CallLock state(call);
    state->pending_invite = CallInviteFlags{invite.audio, invite.video};
  }
  if (invite.audio && invite.video) {
    add_system_note(call, "o suporte convidou para ligar o microfone e a câmera");
  } else if (invite.audio) {
    add_system_note(call, "o suporte convidou para ligar o microfone");
  } else {
    add_system_note(call, "o suporte convidou para ligar a câmera");
  }
}

// Keeps a speaker opened for this span, or stands in an inert stream for a failed opening so
// that it is not tried again in the span.
void store_opened_speaker(CallState& call, uint64_t span, Result<MediaStreamHandle> opened) {
  MediaStreamHandle unused;
  bool error_shown = false;
  {
    CallLock state(call);
    if (state->speaker_span != span || !state->peer_link) {
      if (opened.ok()) unused = std::move(opened.value());
    } else if (opened.ok()) {
      state->speaker_opening = false;
      unused = std::exchange(state->speaker_stream, std::move(opened.value()));
    } else {
      state->speaker_opening = false;
      const std::string text = device_error_text(opened.error());
      if (!state->device_error) {
        log::warn(kLogTarget, "sem alto-falante: " + text);
        state->device_error = "alto-falante: " + text;
        error_shown = true;
      }
      unused = std::exchange(state->speaker_stream, std::make_unique<vantoria_core::media::InertStream>());
    }
  }
  // The window may be asleep: the error comes from the opening's own thread.
  if (error_shown) request_repaint(call);
  // A stream that is not kept closes here, outside the lock.
}

// The speaker opens with the first audio of a span, on a thread of its own: opening may take
// seconds and the session goes on meanwhile (its audio waits in the mixer). A failed opening is
// not retried in the span.
void ensure_speaker(CallState& call) {
  uint64_t span = 0;
  {
    CallLock state(call);
    if (state->speaker_stream || state->speaker_opening) return;
    state->speaker_opening = true;
    span = state->speaker_span;
  }
  std::weak_ptr<CallState> weak = call.weak_from_this();
  std::shared_ptr<MediaDevices> devices = call.devices;
  vantoria_core::media::SpeakerCallback feed = make_speaker_callback(call);
  std::thread([weak, devices, span, feed = std::move(feed)]() mutable {
    Result<MediaStreamHandle> opened = devices->open_speaker(std::move(feed));
    // A call state gone meanwhile closes the stream with `opened`.
    if (std::shared_ptr<CallState> owner = weak.lock()) store_opened_speaker(*owner, span, std::move(opened));
  }).detach();
}

void handle_audio(CallState& call, const wire::AudioChunk& chunk) {
  Result<std::vector<int16_t>> samples = decode_call_audio(chunk);
  if (!samples.ok()) {
    log::warn(kLogTarget, "pedaço de áudio inválido descartado");
    return;
  }
  {
    CallLock state(call);
    if (!accept_run(state->peer_audio_run, chunk.seq)) return;
  }
  record_audio(call, peer_side(call), chunk);
  ensure_speaker(call);
  push_peer_audio(call, samples.value());
}

void handle_video(CallState& call, const wire::VideoFrame& picture) {
  Result<Frame> decoded = decode_call_picture(picture);
  if (!decoded.ok()) {
    log::warn(kLogTarget, "quadro de câmera inválido descartado");
    return;
  }
  {
    CallLock state(call);
    if (!accept_run(state->peer_video_run, picture.seq)) return;
  }
  record_camera(call, peer_side(call), picture);
  std::optional<Frame> previous;
  {
    CallLock state(call);
    state->peer_media.cam = true;
    previous = std::exchange(state->remote_camera, std::move(decoded.value()));
  }
  call.remote_camera_seq.fetch_add(1);
  request_repaint(call);
}

void handle_recording(CallState& call, const wire::Recording& recording) {
  if (!call.is_client) return;
  {
    CallLock state(call);
    if (recording.active) {
      state->peer_recording = recording.mode;
    } else {
      state->peer_recording.reset();
    }
  }
  if (recording.active) {
    add_system_note(call, std::string("o suporte começou a gravar (") + mode_words(recording.mode) + ")");
  } else {
    add_system_note(call, "o suporte parou de gravar");
  }
}

// Which own device a switch is about.
struct DeviceSlot {
  MediaStreamHandle CallFields::*stream;
  const char* failure_prefix;  // "não foi possível ligar ...: "
  const char* on_note;
  const char* off_note;
  bool is_camera;
};

const DeviceSlot kCameraSlot{&CallFields::camera_stream, "não foi possível ligar a câmera: ",
                             "câmera ligada", "câmera desligada", true};
const DeviceSlot kMicrophoneSlot{&CallFields::microphone_stream, "não foi possível ligar o microfone: ",
                                 "microfone ligado", "microfone desligado", false};

// What an invitation still asks for once one device is on.
std::optional<CallInviteFlags> narrowed_invite(std::optional<CallInviteFlags> invite, bool camera_on) {
  if (!invite) return std::nullopt;
  if (camera_on && invite->audio) return CallInviteFlags{true, false};
  if (!camera_on && invite->video) return CallInviteFlags{false, true};
  return std::nullopt;
}

std::optional<std::string> switch_on(CallState& call, const DeviceSlot& slot) {
  {
    CallLock state(call);
    if ((*state).*slot.stream) return std::nullopt;
  }
  if (auto refused = check_peer_feature(call, wire::FEATURE_CALL)) return refused;
  std::optional<MediaSink> sink;
  uint64_t generation = 0;
  {
    CallLock state(call);
    if (state->peer_link) sink = MediaSink{state->peer_link->media, call.media_dropped, call.recorder};
    generation = state->session_generation;
  }
  if (!sink) return std::string(kNoSessionText);

  Result<MediaStreamHandle> opened =
      slot.is_camera ? call.devices->open_camera(make_camera_callback(call, std::move(*sink)))
                     : call.devices->open_microphone(make_microphone_callback(call, std::move(*sink)));
  if (!opened.ok()) {
    std::string text = slot.failure_prefix + device_error_text(opened.error());
    CallLock state(call);
    state->device_error = text;
    return text;
  }
  MediaStreamHandle unused;
  bool stored = false;
  {
    CallLock state(call);
    if (state->session_generation != generation || !state->peer_link) {
      // The session ended (or another began) while the device opened: it belongs to none.
      unused = std::move(opened.value());
    } else {
      unused = std::exchange((*state).*slot.stream, std::move(opened.value()));
      state->pending_invite = narrowed_invite(state->pending_invite, slot.is_camera);
      stored = true;
    }
  }
  unused.reset();  // closes outside the lock
  if (!stored) {
    if (!slot.is_camera) store_level(*call.mic_level, 0.0f);
    return std::string(kNoSessionText);
  }
  send_media_state(call);
  add_system_note(call, slot.on_note);
  return std::nullopt;
}

std::optional<std::string> switch_off(CallState& call, const DeviceSlot& slot) {
  MediaStreamHandle stream;
  {
    CallLock state(call);
    if (slot.is_camera) state->local_camera.reset();
    stream = std::move((*state).*slot.stream);
  }
  stream.reset();
  if (!slot.is_camera) store_level(*call.mic_level, 0.0f);
  send_media_state(call);
  add_system_note(call, slot.off_note);
  return std::nullopt;
}

FrameChange take_frame_if_changed(CallState& call, uint64_t& last_seen, bool remote) {
  const uint64_t seq = remote ? call.remote_camera_seq.load() : call.local_camera_seq->load();
  CallLock state(call);
  const std::optional<Frame>& picture = remote ? state->remote_camera : state->local_camera;
  if (seq == last_seen && picture) return FrameUnchanged{};
  last_seen = seq;
  if (!picture) return FrameCleared{};
  return *picture;
}

}  // namespace

void handle_call_message(CallState& call, Message message) {
  if (const auto* chat = std::get_if<wire::Chat>(&message)) {
    handle_chat(call, *chat);
  } else if (const auto* media = std::get_if<wire::MediaState>(&message)) {
    handle_media_state(call, *media);
  } else if (const auto* invite = std::get_if<wire::CallInvite>(&message)) {
    handle_invite(call, *invite);
  } else if (const auto* audio = std::get_if<wire::AudioChunk>(&message)) {
    handle_audio(call, *audio);
  } else if (const auto* video = std::get_if<wire::VideoFrame>(&message)) {
    handle_video(call, *video);
  } else if (const auto* recording = std::get_if<wire::Recording>(&message)) {
    handle_recording(call, *recording);
  }
}

void media_off_on_session_end(CallState& call) {
  call.session_active.store(false);
  std::optional<RecordingOutcome> outcome = stop_recording(call, false);
  MediaStreamHandle microphone;
  MediaStreamHandle camera;
  MediaStreamHandle speaker;
  std::optional<PeerLink> link;
  {
    CallLock state(call);
    link = std::move(state->peer_link);
    state->peer_link.reset();
    microphone = std::move(state->microphone_stream);
    camera = std::move(state->camera_stream);
    speaker = std::move(state->speaker_stream);
    state->peer_media = PeerMedia{};
    state->remote_camera.reset();
    state->local_camera.reset();
    state->pending_invite.reset();
    state->peer_recording.reset();
    if (outcome) state->recording_outcome = std::move(*outcome);
    state->speaker_opening = false;
    ++state->session_generation;
    ++state->speaker_span;
  }
  const bool had_devices = microphone || camera;
  microphone.reset();
  camera.reset();
  speaker.reset();
  link.reset();
  if (had_devices) log::info(kLogTarget, "sessão encerrada: microfone e câmera desligados");
  store_level(*call.mic_level, 0.0f);
  request_repaint(call);
}

void send_media_state(CallState& call) {
  if (check_peer_feature(call, wire::FEATURE_CALL)) return;
  wire::MediaState media;
  {
    CallLock state(call);
    media.mic = state->microphone_stream != nullptr;
    media.cam = state->camera_stream != nullptr;
  }
  send_to_peer(call, Message{media});
}

std::optional<std::string> set_camera(CallState& call, bool on) {
  return on ? switch_on(call, kCameraSlot) : switch_off(call, kCameraSlot);
}

std::optional<std::string> set_microphone(CallState& call, bool on) {
  return on ? switch_on(call, kMicrophoneSlot) : switch_off(call, kMicrophoneSlot);
}

FrameChange take_remote_frame_if_changed(CallState& call, uint64_t& last_seen) {
  return take_frame_if_changed(call, last_seen, true);
}

FrameChange take_local_frame_if_changed(CallState& call, uint64_t& last_seen) {
  return take_frame_if_changed(call, last_seen, false);
}

}  // namespace vantoria_app::call
