// The support window's seams towards the file manager.
#include "app/viewer/viewer_seams.h"

namespace vantoria_app::viewer::seams {

void request_client_roots_if_empty(ViewerApp&) {}
void copy_to_client(ViewerApp&, const std::string&) {}
void files_opened(ViewerApp&) {}
void file_manager_frame(ViewerApp&, render::GuiContext&, bool) {}

}  // namespace vantoria_app::viewer::seams
