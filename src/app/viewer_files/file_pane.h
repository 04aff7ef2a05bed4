#pragma once
// One pane of the file manager: the folder it shows, its entries in display order, the
// selection, the filter and the sort. Pure state and the steps that change it; the widgets that
// draw it are in pane_widget.cpp and file_list.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/wire/message.h"

namespace vantoria_app::viewer_files {

namespace wire = vantoria_core::wire;

inline constexpr uint8_t kSortName = 0;
inline constexpr uint8_t kSortSize = 1;
inline constexpr uint8_t kSortModified = 2;

// Joins a label and a path in the names of the roots view ("Documentos — /home/ana/Documentos").
inline constexpr std::string_view kLabelSeparator = " — ";

// True when `a` goes before `b`: folders first whatever the direction; then by `column` (0 the
// lower-cased names byte by byte, the shorter first on a common prefix; 1 the size; 2 the
// modification time; equal sizes and times fall back to the name); descending reverses all but
// the folders-first rule. Equal entries give false.
bool compare_file_entries(uint8_t column, bool ascending, const wire::FileEntry& a, const wire::FileEntry& b);

struct FilePane {
  std::optional<std::string> folder;  // absent: the roots view
  std::optional<std::string> parent;
  std::string path_text;
  std::vector<wire::FileEntry> entries;  // display order
  std::optional<size_t> selection;       // index into `entries`
  std::string filter;
  std::optional<std::string> error;
  bool loading = false;  // the pane waits for a listing
  bool ascending = true;
  uint8_t sort_column = kSortName;

  // Kept in step with `entries` by the functions below: each name lower-cased once, and the
  // indices the filter let through for the entries and filter they were made from.
  std::vector<std::string> name_keys;
  uint64_t entries_version = 0;
  uint64_t view_version = UINT64_MAX;
  std::string view_filter;
  std::vector<size_t> view;
};

// The pane takes the listing: its folder (absent for the roots' empty path), parent, path text
// and entries, sorted; selection, error, loading and filter cleared.
void set_pane_listing(FilePane& pane, wire::DirListing listing);
// A failed listing: the error shown, the entries emptied; the folder, path text and filter stay.
void set_pane_error(FilePane& pane, std::string error);
// The header click: the same column flips the direction, another sorts ascending by it.
void choose_sort_column(FilePane& pane, uint8_t column);
// Sorts the entries (stable) by the pane's column and direction and clears the selection.
void sort_pane(FilePane& pane);

// Indices into `entries`, ascending, of the entries whose lower-cased name holds the trimmed,
// lower-cased filter. Rebuilt only when the entries or the filter changed.
const std::vector<size_t>& matches_filter(FilePane& pane);

// The entry's full path: in the roots view the part after the last " — " (or the whole name);
// otherwise the folder, "/" unless it ends with one, and the name.
std::string entry_path(const FilePane& pane, const wire::FileEntry& entry);
// The shown name: the name up to the first " — ".
std::string entry_label(const wire::FileEntry& entry);
// What the pane shows for the entry: the label in the roots view, where names join a label and a
// path; elsewhere the whole name ("Artista — Faixa.mp3" is a file's own name).
std::string shown_label(const FilePane& pane, const wire::FileEntry& entry);

// The selected entry, when the selection names one.
const wire::FileEntry* selected_entry(const FilePane& pane);

// A byte count: "512 B", "1.5 KB", "1024.0 KB", "1.0 MB", "5120.0 GB" (steps of 1024, GB at most).
std::string human_size(uint64_t bytes);

// "N itens" or "n de N itens".
std::string item_count_text(size_t shown, size_t total);

}  // namespace vantoria_app::viewer_files
