#include "app/viewer_files/file_pane.h"

#include <algorithm>
#include <charconv>
#include <numeric>

#include "core/text/lower_case.h"

namespace vantoria_app::viewer_files {

namespace {

// -1, 0 or 1 within one kind, ascending.
int compare_within_kind(uint8_t column, const wire::FileEntry& a, const std::string& a_key,
                        const wire::FileEntry& b, const std::string& b_key) {
  if (column == kSortSize && a.size != b.size) return a.size < b.size ? -1 : 1;
  if (column == kSortModified && a.modified_ms != b.modified_ms) return a.modified_ms < b.modified_ms ? -1 : 1;
  const int by_name = a_key.compare(b_key);  // byte by byte; a prefix goes first
  return by_name < 0 ? -1 : (by_name > 0 ? 1 : 0);
}

bool keyed_before(uint8_t column, bool ascending, const wire::FileEntry& a, const std::string& a_key,
                  const wire::FileEntry& b, const std::string& b_key) {
  if (a.is_dir != b.is_dir) return a.is_dir;
  const int order = compare_within_kind(column, a, a_key, b, b_key);
  return ascending ? order < 0 : order > 0;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

void entries_changed(FilePane& pane) {
  pane.selection.reset();
  ++pane.entries_version;
}

}  // namespace

bool compare_file_entries(uint8_t column, bool ascending, const wire::FileEntry& a, const wire::FileEntry& b) {
  if (a.is_dir != b.is_dir) return a.is_dir;
  return keyed_before(column, ascending, a, vantoria_core::text::lower_case(a.name), b,
                      vantoria_core::text::lower_case(b.name));
}

void sort_pane(FilePane& pane) {
  if (pane.name_keys.size() != pane.entries.size()) {
    pane.name_keys.clear();
    for (const wire::FileEntry& entry : pane.entries) pane.name_keys.push_back(vantoria_core::text::lower_case(entry.name));
  }
  std::vector<size_t> order(pane.entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return keyed_before(pane.sort_column, pane.ascending, pane.entries[a], pane.name_keys[a], pane.entries[b],
                        pane.name_keys[b]);
  });
  std::vector<wire::FileEntry> entries;
  std::vector<std::string> keys;
  entries.reserve(order.size());
  keys.reserve(order.size());
  for (size_t index : order) {
    entries.push_back(std::move(pane.entries[index]));
    keys.push_back(std::move(pane.name_keys[index]));
  }
  pane.entries = std::move(entries);
  pane.name_keys = std::move(keys);
  entries_changed(pane);
}

void set_pane_listing(FilePane& pane, wire::DirListing listing) {
  pane.folder = listing.path.empty() ? std::nullopt : std::optional<std::string>(listing.path);
  pane.path_text = pane.folder.value_or("");
  pane.parent = std::move(listing.parent);
  pane.entries = std::move(listing.entries);
  pane.name_keys.clear();
  pane.error.reset();
  pane.loading = false;
  pane.filter.clear();
  sort_pane(pane);
}

void set_pane_error(FilePane& pane, std::string error) {
  pane.error = std::move(error);
  pane.entries.clear();
  pane.name_keys.clear();
  pane.loading = false;
  entries_changed(pane);
}

void choose_sort_column(FilePane& pane, uint8_t column) {
  if (column == pane.sort_column) {
    pane.ascending = !pane.ascending;
  } else {
    pane.sort_column = column;
    pane.ascending = true;
  }
  sort_pane(pane);
}

const std::vector<size_t>& matches_filter(FilePane& pane) {
  if (pane.view_version == pane.entries_version && pane.view_filter == pane.filter) return pane.view;
  if (pane.name_keys.size() != pane.entries.size()) {
    pane.name_keys.clear();
    for (const wire::FileEntry& entry : pane.entries) pane.name_keys.push_back(vantoria_core::text::lower_case(entry.name));
  }
  const std::string key = vantoria_core::text::lower_case(trimmed(pane.filter));
  pane.view.clear();
  for (size_t i = 0; i < pane.entries.size(); ++i) {
    if (key.empty() || pane.name_keys[i].find(key) != std::string::npos) pane.view.push_back(i);
  }
  pane.view_version = pane.entries_version;
  pane.view_filter = pane.filter;
  return pane.view;
}

std::string entry_path(const FilePane& pane, const wire::FileEntry& entry) {
  if (!pane.folder) {
    const size_t at = entry.name.rfind(kLabelSeparator);
    return at == std::string::npos ? entry.name : entry.name.substr(at + kLabelSeparator.size());
  }
  std::string path = *pane.folder;
  if (path.empty() || path.back() != '/') path += '/';
  return path + entry.name;
}

std::string entry_label(const wire::FileEntry& entry) {
  const size_t at = entry.name.find(kLabelSeparator);
  return at == std::string::npos ? entry.name : entry.name.substr(0, at);
}

std::string shown_label(const FilePane& pane, const wire::FileEntry& entry) {
  return pane.folder ? entry.name : entry_label(entry);
}

const wire::FileEntry* selected_entry(const FilePane& pane) {
  if (!pane.selection || *pane.selection >= pane.entries.size()) return nullptr;
  return &pane.entries[*pane.selection];
}

std::string human_size(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB"};
  double value = static_cast<double>(bytes) * (1.0 / 1024);
  int steps = 1;
  while (value >= 1024 && steps < 3) {
    value *= 1.0 / 1024;
    ++steps;
  }
  char text[64];
  // Not printf: the decimal point must not follow the user's locale.
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1).ptr;
  return std::string(text, end) + " " + kUnits[steps - 1];
}

std::string item_count_text(size_t shown, size_t total) {
  if (shown == total) return std::to_string(total) + " itens";
  return std::to_string(shown) + " de " + std::to_string(total) + " itens";
}

}  // namespace vantoria_app::viewer_files
