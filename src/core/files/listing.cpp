#include "core/files/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/files/names.h"
#include "core/files/operations.h"
#include "core/text/lower_case.h"

namespace vantoria_core::files {

namespace fs = std::filesystem;

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Folders first, then the lower-cased names byte by byte; each key is computed once.
void sort_entries(std::vector<wire::FileEntry>& entries) {
  struct Keyed {
    std::string key;
    wire::FileEntry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (wire::FileEntry& entry : entries) keyed.push_back({text::lower_case(entry.name), std::move(entry)});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir;
    return a.key < b.key;
  });
  for (size_t i = 0; i < entries.size(); ++i) entries[i] = std::move(keyed[i].entry);
}

uint64_t millis_of(const struct timespec& time) {
  if (time.tv_sec < 0) return 0;
  return static_cast<uint64_t>(time.tv_sec) * 1000 + static_cast<uint64_t>(time.tv_nsec) / 1000000;
}

std::optional<std::string> parent_text(const std::string& path) {
  fs::path as_path(path);
  while (as_path.has_relative_path() && !as_path.has_filename()) as_path = as_path.parent_path();
  if (as_path == as_path.root_path()) return std::nullopt;
  const fs::path parent = as_path.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent.string();
}

}  // namespace

bool listing_order(const wire::FileEntry& a, const wire::FileEntry& b) {
  if (a.is_dir != b.is_dir) return a.is_dir;
  return text::lower_case(a.name) < text::lower_case(b.name);
}

wire::DirListing list_roots(const KnownFolders& folders) {
  wire::DirListing roots;
  roots.entries.push_back(wire::FileEntry{"/", true, 0, 0});
  const std::pair<const char*, const std::optional<fs::path>*> named[] = {
      {"Área de Trabalho", &folders.desktop}, {"Documentos", &folders.documents}, {"Downloads", &folders.downloads}};
  for (const auto& [label, folder] : named) {
    if (!*folder || !is_folder(**folder)) continue;
    roots.entries.push_back(wire::FileEntry{std::string(label) + " — " + (*folder)->string(), true, 0, 0});
  }
  return roots;
}

Result<wire::DirListing> list_directory(const std::optional<std::string>& path, const KnownFolders& folders) {
  if (!path || path->empty()) return list_roots(folders);
  if (path->size() > kPathMax) return CoreError::files("caminho longo demais");
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path->c_str()));
  if (!dir) return CoreError::files(*path + ": " + os_text(errno));
  const int dir_fd = ::dirfd(dir.get());

  wire::DirListing listing;
  listing.path = *path;
  listing.parent = parent_text(*path);
  while (listing.entries.size() < kMaxListedEntries) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) break;
    const std::string_view raw(entry->d_name);
    if (raw == "." || raw == "..") continue;
    struct stat info {};
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    wire::FileEntry item;
    item.name = lossy_utf8(raw);
    item.is_dir = S_ISDIR(info.st_mode);  // a link to a folder is listed as a link
    item.size = item.is_dir ? 0 : static_cast<uint64_t>(info.st_size);
    item.modified_ms = millis_of(info.st_mtim);
    listing.entries.push_back(std::move(item));
  }
  sort_entries(listing.entries);
  return listing;
}

fs::path download_dir(const KnownFolders& folders) {
  if (folders.downloads && is_folder(*folders.downloads)) return *folders.downloads / "Kelvano";
  if (folders.home) return *folders.home / "Kelvano";
  return fs::path(".") / "Kelvano";
}

}  // namespace vantoria_core::files
