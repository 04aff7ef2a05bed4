#include "app/call/recording_control.h"

#include <cstdio>
#include <system_error>

#include "app/call/chat.h"
#include "app/call/recorder.h"
#include "core/files/names.h"
#include "core/log/log.h"
#include "core/screen/canvas.h"
#include "core/wire/utf8.h"
#include "platform/console/local_time.h"
#include "platform/helpers/known_folders.h"

namespace vantoria_app::call {

namespace rec = vantoria_core::recording;
namespace wire = vantoria_core::wire;
namespace log = vantoria_core::log;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kLogTarget = "vantoria_app::call";

const char* mode_words(wire::RecordingMode mode) {
  return mode == wire::RecordingMode::Full ? "sessão completa" : "áudio e vídeo da chamada";
}

const char* mode_name(wire::RecordingMode mode) { return mode == wire::RecordingMode::Full ? "Full" : "CallOnly"; }

std::optional<std::string> start_refusal(CallState& call) {
  if (call.is_client) return std::string("só o suporte grava");
  if (!call.session_active.load()) return std::string(kNoSessionText);
  if (recording_status(call)) return std::string("já está gravando");
  if (auto refused = check_peer_feature(call, wire::FEATURE_RECORDING)) {
    return *refused + "; o cliente precisa ver o aviso de gravação";
  }
  return std::nullopt;
}

// What a new recording starts with: the screen as last described and the conversation so far.
void give_session_so_far(CallState& call, rec::RecordingWriter& writer) {
  std::optional<wire::ScreenInfo> screen;
  std::vector<ConversationEntry> entries;
  {
    CallLock state(call);
    state->last_full_frame_request.reset();
    screen = state->screen_info;
    entries.assign(state->conversation.entries.begin(), state->conversation.entries.end());
  }
  if (writer.mode != wire::RecordingMode::Full) return;
  if (screen) rec::record_event(writer, rec::RecScreen{*screen});
  for (ConversationEntry& entry : entries) rec::record_event(writer, rec::RecChat{entry.sender, std::move(entry.text)});
}

}  // namespace

std::filesystem::path recordings_dir() {
  std::optional<std::filesystem::path> documents = vantoria_platform::helpers::documents_dir();
  std::error_code ec;
  std::filesystem::path base = documents ? *documents : std::filesystem::temp_directory_path(ec);
  return base / "Kelvano" / "Gravações";
}

std::string sanitize_file_name_part(std::string_view text) {
  const vantoria_core::ByteView bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::string out;
  size_t at = 0;
  while (at < bytes.size()) {
    char32_t c = 0;
    size_t len = wire::decode_utf8_char(bytes.subspan(at), c);
    if (len == 0) len = 1;
    at += len;
    const bool keep = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
    out.push_back(keep ? static_cast<char>(c) : '-');
  }
  return out;
}

std::string recording_file_name(std::string_view peer, std::string_view local_time) {
  return "Kelvano " + sanitize_file_name_part(peer) + " " + sanitize_file_name_part(local_time) + ".tzrec";
}

vantoria_core::Result<std::filesystem::path, std::string> start_recording(CallState& call,
                                                                          const std::filesystem::path& folder,
                                                                          wire::RecordingMode mode,
                                                                          const std::string& peer) {
  if (std::optional<std::string> refused = start_refusal(call)) return *refused;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "não foi possível criar " + folder.string() + ": " + ec.message();

  const uint64_t started_at = now_millis();
  const std::string name = recording_file_name(peer, vantoria_platform::console::format_local_time(started_at));
  const std::filesystem::path path = vantoria_core::files::unique_path(folder, name);
  rec::RecHeader header{started_at, mode, peer, rec::kRecordingVersion};
  vantoria_core::Result<std::unique_ptr<rec::RecordingWriter>> created = rec::create_recording_writer(path, header);
  if (!created.ok()) return vantoria_core::core_error_display(created.error());
  std::unique_ptr<rec::RecordingWriter> writer = std::move(created).value();
  give_session_so_far(call, *writer);

  std::unique_ptr<rec::RecordingWriter> replaced;
  {
    std::lock_guard<std::mutex> lock(call.recorder->lock);
    replaced = std::exchange(call.recorder->writer, std::move(writer));
  }
  replaced.reset();  // finishes a writer found there, outside the lock
  send_to_peer(call, Message{wire::Recording{true, mode}});
  if (mode == wire::RecordingMode::Full) {
    send_to_peer(call, Message{wire::RequestFull{}});
    CallLock state(call);
    state->last_full_frame_request = Clock::now();
  }
  log::info(kLogTarget, "gravação iniciada", {{"path", path.string()}, {"mode", mode_name(mode)}});
  add_system_note(call, std::string("gravação iniciada (") + mode_words(mode) + ")");
  return path;
}

std::optional<RecordingOutcome> stop_recording(CallState& call, bool tell_peer) {
  std::unique_ptr<rec::RecordingWriter> writer;
  {
    std::lock_guard<std::mutex> lock(call.recorder->lock);
    writer = std::move(call.recorder->writer);
  }
  if (!writer) return std::nullopt;
  if (tell_peer) {
    rec::record_event(*writer, rec::RecNotice{"gravação encerrada"});
    send_to_peer(call, Message{wire::Recording{false, writer->mode}});
    CallLock state(call);
    chat_history_push(state->conversation, kSenderNote, "gravação encerrada", now_millis());
  }
  vantoria_core::Result<rec::RecordingSummary> finished = rec::finish_recording_writer(*writer);
  if (finished.ok()) {
    log::info(kLogTarget, "gravação salva",
              {{"path", finished->path.string()}, {"bytes", finished->bytes_written}});
    return RecordingOutcome{std::move(finished).value()};
  }
  const std::string text = vantoria_core::core_error_display(finished.error());
  log::warn(kLogTarget, "gravação terminou com erro: " + text);
  return RecordingOutcome{RecordingFailed{text}};
}

std::optional<RecordingOutcome> stop_recording_from_ui(CallState& call) {
  std::optional<RecordingOutcome> outcome = stop_recording(call, true);
  if (!outcome) return outcome;
  {
    CallLock state(call);
    state->recording_outcome = *outcome;
  }
  request_repaint(call);
  return outcome;
}

std::optional<RecordingStatus> recording_status(CallState& call) {
  std::lock_guard<std::mutex> lock(call.recorder->lock);
  if (!call.recorder->writer) return std::nullopt;
  const rec::RecordingWriter& writer = *call.recorder->writer;
  const Clock::time_point now = Clock::now();
  RecordingStatus status;
  status.elapsed = now > writer.started ? now - writer.started : Clock::duration::zero();
  status.mode = writer.mode;
  status.path = writer.path;
  return status;
}

void note_screen_info(CallState& call, const wire::ScreenInfo& info) {
  // A size no canvas takes is the peer's error: a recording never holds it.
  if (info.width == 0 || info.height == 0 || info.width > vantoria_core::screen::kMaxCanvasSide ||
      info.height > vantoria_core::screen::kMaxCanvasSide) {
    return;
  }
  {
    CallLock state(call);
    state->screen_info = info;
  }
  record_if_active(*call.recorder, rec::RecScreen{info});
}

bool recording_takes_screen(CallState& call) {
  std::lock_guard<std::mutex> lock(call.recorder->lock);
  return call.recorder->writer && call.recorder->writer->mode == wire::RecordingMode::Full;
}

bool recording_wants_full_frame(CallState& call) {
  bool lost_screen = false;
  {
    std::lock_guard<std::mutex> lock(call.recorder->lock);
    const rec::RecordingWriter* writer = call.recorder->writer.get();
    if (!writer || writer->mode != wire::RecordingMode::Full) return false;
    lost_screen = writer->key_frame_wanted->exchange(false);
  }
  const Clock::time_point now = Clock::now();
  CallLock state(call);
  if (state->last_full_frame_request && !lost_screen) {
    const Clock::time_point last = *state->last_full_frame_request;
    if (now < last || now - last < kFullFrameInterval) return false;
  }
  state->last_full_frame_request = now;
  return true;
}

void record_tiles(CallState& call, std::vector<wire::EncodedTile> tiles) {
  record_if_active(*call.recorder, rec::RecTiles{std::move(tiles)});
}

void record_frame_end(CallState& call) { record_if_active(*call.recorder, rec::RecFrameEnd{}); }

std::string recording_outcome_text(const RecordingOutcome& outcome) {
  if (const auto* failed = std::get_if<RecordingFailed>(&outcome)) return "a gravação falhou: " + failed->text;
  const auto& saved = std::get<rec::RecordingSummary>(outcome);
  char megabytes[32];
  std::snprintf(megabytes, sizeof megabytes, "%.1f", static_cast<double>(saved.bytes_written) / 1048576.0);
  std::string text = "gravação salva: " + saved.path.string() + " · " + megabytes + " MB";
  if (saved.lost_records > 0) text += " (" + std::to_string(saved.lost_records) + " registros perdidos: disco lento)";
  return text;
}

}  // namespace vantoria_app::call
