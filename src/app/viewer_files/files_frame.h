#pragma once
// The file manager in the support window: what the window does in each frame the file manager
// is open, when its button opens it, and when files are dropped onto the window.

#include <string>

#include "app/viewer_files/file_actions.h"

namespace vantoria_app::render {
class GuiContext;
}

namespace vantoria_app::viewer_files {

// Opening the file manager lists both roots when the local pane holds no entries yet.
void files_opened(FilesWindow& window, const FilesSession& session);
// The client's roots, asked for when the remote pane holds no entries yet.
void request_client_roots_if_empty(FilesWindow& window, const FilesSession& session);

// One frame, inside the central area: the replies the session queued, the remote results, the
// pending copies, the transfers panel at the bottom, the two panes, the delete confirmation,
// then every collected action in order.
void files_frame(FilesWindow& window, const FilesSession& session, bool ended, render::GuiContext& gui);

// The queued replies and results and the pending copies, without drawing.
void take_session_replies(FilesWindow& window, const FilesSession& session);

}  // namespace vantoria_app::viewer_files
