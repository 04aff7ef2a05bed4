#pragma once
// Names of new entries: a safe single name from any text, and a free path for it in a folder,
// so that nothing this program creates replaces an existing entry.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantoria_core::files {

// The longest file name the file systems take, in bytes.
inline constexpr size_t kNameMax = 255;
inline constexpr std::string_view kPartSuffix = ".part";

// The last component of `name` without the characters no file name may hold, trimmed of white
// space and dots, "arquivo" when nothing is left, "_" before a reserved device name, at most
// 255 bytes of whole characters.
std::string sanitize_file_name(std::string_view name);

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The characters of `text`, invalid sequences as U+FFFD.
std::u32string decode_lossy(std::string_view text);

// A free path for `name` inside `dir`: the name itself, else "stem (n).ext" for the first free
// n from 2 to 9999, else the clock's nanoseconds in the brackets (unchecked). A path counts as
// taken when any entry is there, a dangling link included. The stem is shortened (on a
// character boundary) so that every candidate plus `reserve` bytes fits in 255 bytes.
std::filesystem::path unique_path(const std::filesystem::path& dir, const std::string& name,
                                  size_t reserve = 0);

// The same for a received file: both the final name and the name + ".part" must be free (the
// working name), and both fit in 255 bytes.
std::filesystem::path unique_received_path(const std::filesystem::path& dir, const std::string& name);

// `path` with ".part" appended to its file name.
std::filesystem::path part_path_of(const std::filesystem::path& final_path);

}  // namespace vantoria_core::files
