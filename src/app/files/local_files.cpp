#include "app/files/local_files.h"

#include "core/files/operations.h"
#include "platform/helpers/known_folders.h"
#include "platform/helpers/recycle_bin.h"

namespace vantoria_app::files {

namespace helpers = vantoria_platform::helpers;

vantoria_core::files::KnownFolders known_folders() {
  vantoria_core::files::KnownFolders folders;
  folders.home = helpers::home_dir();
  folders.desktop = helpers::desktop_dir();
  folders.documents = helpers::documents_dir();
  folders.downloads = helpers::downloads_dir();
  return folders;
}

void install_recycle_bin() { vantoria_core::files::set_recycle_bin_hook(helpers::move_to_recycle_bin); }

}  // namespace vantoria_app::files
