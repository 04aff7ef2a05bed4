#pragma once
// Folder listings for the file manager, the roots of the machine, and the folder received files
// go to. Only reads the file system.

#include <filesystem>
#include <optional>
#include <string>

#include "core/error/result.h"
#include "core/wire/message.h"

namespace vantoria_core::files {

inline constexpr size_t kMaxListedEntries = 4096;

// The user's folders as the platform layer finds them; any of them may be unknown.
struct KnownFolders {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> desktop;
  std::optional<std::filesystem::path> documents;
  std::optional<std::filesystem::path> downloads;
};

// One folder (at most 4096 entries, in listing_order), or the roots when
// `path` is absent or empty.
Result<wire::DirListing> list_directory(const std::optional<std::string>& path, const KnownFolders& folders);

// "/" followed by "Área de Trabalho — <path>", "Documentos — <path>" and "Downloads — <path>" for
// each of those that is a folder.
wire::DirListing list_roots(const KnownFolders& folders);

// "Kelvano" in the Downloads folder when that is a folder, else in the home, else in the current
// folder. Nothing is created.
std::filesystem::path download_dir(const KnownFolders& folders);

// Folders first; then by name after full Unicode lower-casing (text::lower_case), byte by byte.
// Stable sorting keeps the read order of equal keys.
bool listing_order(const wire::FileEntry& a, const wire::FileEntry& b);

}  // namespace vantoria_core::files
