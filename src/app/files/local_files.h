#pragma once
// What the remote files take from the platform layer: the user's folders (for the roots and the
// download folder) and the recycle bin.

#include "core/files/listing.h"

namespace vantoria_app::files {

// Home, Desktop, Documents and Downloads as the XDG user folders give them.
vantoria_core::files::KnownFolders known_folders();

// Hands the freedesktop Trash to the file operations; done once at start-up.
void install_recycle_bin();

}  // namespace vantoria_app::files
