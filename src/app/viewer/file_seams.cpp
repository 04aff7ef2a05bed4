// The support window's seams towards the file manager.
#include "app/viewer/viewer_app.h"
#include "app/viewer/viewer_seams.h"
#include "app/viewer_files/files_frame.h"

namespace vantoria_app::viewer::seams {

namespace {

viewer_files::FilesSession files_session(ViewerApp& app) {
  return viewer_files::FilesSession{app.shared.get(), app.command_sender ? &*app.command_sender : nullptr};
}

}  // namespace

void request_client_roots_if_empty(ViewerApp& app) {
  viewer_files::request_client_roots_if_empty(app.files, files_session(app));
}

void copy_to_client(ViewerApp& app, const std::string& path) {
  viewer_files::copy_to_client(app.files, files_session(app), path, std::nullopt);
}

void files_opened(ViewerApp& app) { viewer_files::files_opened(app.files, files_session(app)); }

void file_manager_frame(ViewerApp& app, render::GuiContext& gui, bool ended) {
  viewer_files::files_frame(app.files, files_session(app), ended, gui);
}

}  // namespace vantoria_app::viewer::seams
