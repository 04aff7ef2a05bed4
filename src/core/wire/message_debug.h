#pragma once

#include <string>

#include "core/error/debug_writer.h"
#include "core/wire/message.h"

namespace vantoria_core::wire {

// Diagnostic renderings of the session messages and every type nested in them, for the log:
// "Ping { seq: 1, sent_at_ms: 2 }", "Notice(InputBlocked)", "FileChunk { id: 7, data: [1, 2] }".
// Nothing is shortened: every field, item and byte is written.
void write_debug(DebugWriter& w, const Message& v);
void write_debug(DebugWriter& w, const ScreenInfo& v);
void write_debug(DebugWriter& w, const EncodedTile& v);
void write_debug(DebugWriter& w, const Rect& v);
void write_debug(DebugWriter& w, TileEncoding v);
void write_debug(DebugWriter& w, const InputEvent& v);
void write_debug(DebugWriter& w, PointerButton v);
void write_debug(DebugWriter& w, const KeyCode& v);
void write_debug(DebugWriter& w, const Modifiers& v);
void write_debug(DebugWriter& w, NoticeKind v);
void write_debug(DebugWriter& w, const DirListing& v);
void write_debug(DebugWriter& w, const FileEntry& v);
void write_debug(DebugWriter& w, const FileOp& v);
void write_debug(DebugWriter& w, DeleteMode v);
void write_debug(DebugWriter& w, const AudioChunk& v);
void write_debug(DebugWriter& w, AudioCodec v);
void write_debug(DebugWriter& w, const VideoFrame& v);
void write_debug(DebugWriter& w, RecordingMode v);
// IPv4 "10.0.0.1:7000", IPv6 "[::1]:7000".
void write_debug(DebugWriter& w, const SocketAddr& v);

// The rendering as a text, in one line unless asked otherwise.
template <typename T>
std::string debug_string(const T& value, DebugForm form = DebugForm::OneLine) {
  DebugWriter w(form);
  write_debug(w, value);
  return w.take();
}

}  // namespace vantoria_core::wire
