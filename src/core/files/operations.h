#pragma once
// The five file operations that the file manager asks for: create a folder, rename, delete (to
// the recycle bin or for good), copy into a folder and move into a folder. Each runs on the
// caller's thread and never replaces an existing entry. Failures are CoreError::Files with the
// whole Portuguese text.

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error/result.h"
#include "core/wire/message.h"

namespace vantoria_core::files {

inline constexpr size_t kPathMax = 4096;

// Moves one path to the recycle bin. Installed once at start-up; without it recycling is refused.
using RecycleBinFn = std::function<Status(const std::string& path)>;
// The first call wins; later ones are ignored. Returns whether this call installed it.
bool set_recycle_bin_hook(RecycleBinFn hook);

// A folder: its information, following links, can be read and says directory.
bool is_folder(const std::filesystem::path& path);

// The guard of rename, delete, copy and move: a path that is not empty, not over 4096 bytes,
// absolute, and not the root "/" (also once ".." and links are resolved). `verb` names the
// operation ("copiar", "mover", "apagar", "renomear").
Status check_op_path(const std::string& path, std::string_view verb);

Result<std::filesystem::path> make_dir(const std::string& parent, const std::string& name);
Result<std::filesystem::path> rename_entry(const std::string& path, const std::string& new_name);
Status delete_entry(const std::string& path, bool permanent);
// Set by whoever asked for a copy once it is no longer wanted (the window that asked for it
// closes): the copy stops between two blocks, removes its work and fails with kStoppedText. A
// move that was copying leaves its source as it was.
using StopFlag = std::atomic<bool>;
inline constexpr const char* kStoppedText = "cancelado";

Result<std::filesystem::path> copy_entry(const std::string& source, const std::string& dest_dir,
                                         const StopFlag* stop = nullptr);
Result<std::filesystem::path> move_entry(const std::string& source, const std::string& dest_dir,
                                         const StopFlag* stop = nullptr);
// Copies a folder's contents into a new folder, which appears only once the copy is whole (it is
// built under a hidden work name beside it); symbolic links are copied as links, mode bits kept.
Status copy_tree(const std::filesystem::path& source, const std::filesystem::path& target,
                 const StopFlag* stop = nullptr);

// One wire operation carried out (Delete with its mode).
Status run_file_op(const wire::FileOp& op);

// Renames without replacing: fails with EEXIST when `to` exists. Where the file system refuses
// the no-replace rename, a file is linked under the new name and unlinked under the old one, and
// a folder replaces an empty folder made under the new name to claim it.
// Returns 0 or the errno value.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts a folder's entries on the disk (fsync of the folder). Returns 0 or the errno value.
int sync_folder(const std::filesystem::path& dir);

// The operating system's text for an errno value.
std::string os_text(int code);

}  // namespace vantoria_core::files
