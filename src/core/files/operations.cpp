#include "core/files/operations.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/files/names.h"
#include "core/log/log.h"

namespace vantoria_core::files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "vantoria_core::files";

std::mutex hook_mutex;
RecycleBinFn recycle_hook;

RecycleBinFn current_hook() {
  std::lock_guard<std::mutex> lock(hook_mutex);
  return recycle_hook;
}

CoreError fail(std::string text) { return CoreError::files(std::move(text)); }

bool is_link(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool exists_as_entry(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The path with "." and ".." worked out and without a trailing separator.
fs::path normal(const std::string& path) {
  fs::path result = fs::path(path).lexically_normal();
  if (result.has_filename() || result == result.root_path()) return result;
  return result.parent_path();
}

// Where a path leads once every link is followed; the path itself when that cannot be told.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path result = fs::weakly_canonical(path, error);
  return error ? path : result;
}

// Whether `inner` is `outer` or lies below it, compared component by component.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
    if (in == inner.end() || *in != *out) return false;
  }
  return true;
}

std::string name_of(const fs::path& path) {
  const std::string name = lossy_utf8(path.filename().string());
  return name.empty() ? "arquivo" : name;
}

// Work in progress lives under a hidden name in the destination folder and takes its final
// name only when whole, so a copy cut short never looks complete.
constexpr const char* kWorkName = ".vantoria-XXXXXX";

// What a copy keeps of its source besides the bytes: the mode bits always; a move also keeps the
// times and puts everything on the disk before the source goes. `stop`, when given, ends it early.
struct CopyMode {
  bool moving = false;
  const StopFlag* stop = nullptr;
  bool stopped() const { return stop != nullptr && stop->load(std::memory_order_relaxed); }
};

// A stopped copy reports itself cancelled; any other failure names the system's error.
CoreError copy_failed(const std::string& what, int code) {
  return fail(code == ECANCELED ? std::string(kStoppedText) : what + os_text(code));
}

std::string work_template(const fs::path& final_path) {
  return (final_path.parent_path() / kWorkName).string();
}

int copy_bytes(int in, int out, CopyMode mode) {
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    if (mode.stopped()) return ECANCELED;
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t at = 0; at < got;) {
      const ssize_t wrote = ::write(out, buffer.data() + at, static_cast<size_t>(got - at));
      if (wrote < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      at += wrote;
    }
  }
}

int keep_attributes(int fd, const struct stat& source, CopyMode mode) {
  if (::fchmod(fd, source.st_mode & 07777) != 0) return errno;
  if (!mode.moving) return 0;
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (::futimens(fd, times) != 0) return errno;
  return ::fsync(fd) == 0 ? 0 : errno;
}

// The bytes of one regular file (a link is followed) into a new file `to`, which appears only
// once complete; nothing is left behind on failure. Returns 0 or the errno value.
int copy_file_whole(const fs::path& from, const fs::path& to, CopyMode mode) {
  // Not blocking: a FIFO must be refused, not waited on.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return errno;
  struct stat source {};
  int code = ::fstat(in, &source) == 0 ? 0 : errno;
  if (code == 0 && !S_ISREG(source.st_mode)) code = ENOTSUP;
  std::string work = work_template(to);
  const int out = code == 0 ? ::mkostemp(work.data(), O_CLOEXEC) : -1;
  if (code == 0 && out < 0) code = errno;
  if (code == 0) code = copy_bytes(in, out, mode);
  if (code == 0) code = keep_attributes(out, source, mode);
  if (out >= 0 && ::close(out) != 0 && code == 0) code = errno;
  ::close(in);
  if (code == 0) code = rename_no_replace(work, to);
  if (code != 0 && out >= 0) ::unlink(work.c_str());
  return code;
}

int copy_link(const fs::path& from, const fs::path& to, CopyMode mode) {
  struct stat source {};  // before reading the link changes its access time
  if (::lstat(from.c_str(), &source) != 0) return errno;
  std::error_code error;
  const fs::path target = fs::read_symlink(from, error);
  if (!error) fs::create_symlink(target, to, error);
  if (error) return error.value();
  if (!mode.moving) return 0;
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  return ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// A folder's own mode and times, once everything inside it is in place.
int keep_folder_attributes(const struct stat& source, const fs::path& to, CopyMode mode) {
  const int fd = ::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int code = keep_attributes(fd, source, mode);
  ::close(fd);
  return code;
}

Status copy_tree_into(const fs::path& source, const fs::path& target, CopyMode mode);

Status copy_entry_into(const fs::path& from, const fs::path& to, CopyMode mode) {
  if (is_link(from)) {
    // Links stay links: a link to a folder above would otherwise copy without end.
    if (const int code = copy_link(from, to, mode); code != 0) {
      return fail("copiando " + from.string() + ": " + os_text(code));
    }
    return {};
  }
  if (is_folder(from)) {
    if (::mkdir(to.c_str(), 0700) != 0) return fail("criando " + to.string() + ": " + os_text(errno));
    return copy_tree_into(from, to, mode);
  }
  if (const int code = copy_file_whole(from, to, mode); code != 0) {
    return copy_failed("copiando " + from.string() + ": ", code);
  }
  return {};
}

// The contents of `source` into the existing folder `target`, then the folder's own mode (and
// times when moving). Listing failures are errors, never exceptions.
Status copy_tree_into(const fs::path& source, const fs::path& target, CopyMode mode) {
  struct stat before {};  // taken before listing it changes the folder's access time
  if (::stat(source.c_str(), &before) != 0) return fail("lendo " + source.string() + ": " + os_text(errno));
  std::error_code error;
  fs::directory_iterator entries(source, error);
  for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
    if (mode.stopped()) return fail(kStoppedText);
    const fs::path from = entries->path();
    if (Status copied = copy_entry_into(from, target / from.filename(), mode); !copied) return copied;
  }
  if (error) return fail("lendo " + source.string() + ": " + error.message());
  if (const int code = keep_folder_attributes(before, target, mode); code != 0) {
    return fail("criando " + target.string() + ": " + os_text(code));
  }
  return {};
}

int remove_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  return error.value();
}

}  // namespace

std::string os_text(int code) { return std::system_category().message(code); }

bool set_recycle_bin_hook(RecycleBinFn hook) {
  std::lock_guard<std::mutex> lock(hook_mutex);
  if (recycle_hook || !hook) return false;
  recycle_hook = std::move(hook);
  return true;
}

bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int code = errno;
  if (code != EINVAL && code != ENOSYS && code != ENOTSUP) return code;
  struct stat info {};
  if (::lstat(from.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    // A folder cannot be linked: an empty folder claims the name, and the rename replaces only it.
    if (::mkdir(to.c_str(), 0700) != 0) return errno;
    if (::rename(from.c_str(), to.c_str()) != 0) {
      const int rename_error = errno;
      ::rmdir(to.c_str());
      return rename_error;
    }
    return 0;
  }
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int unlink_error = errno;
    ::unlink(to.c_str());
    return unlink_error;
  }
  return 0;
}

int sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int code = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return code;
}

Status check_op_path(const std::string& path, std::string_view verb) {
  const std::string text = lossy_utf8(path);
  if (text.find_first_not_of(" \t\r\n\v\f") == std::string::npos) {
    return fail("caminho vazio para " + std::string(verb));
  }
  if (text.size() > kPathMax) return fail("caminho longo demais");
  const fs::path as_path(text);
  if (!as_path.is_absolute() || text.find('\0') != std::string::npos) {
    return fail(std::string(verb) + " exige caminho completo: " + text);
  }
  // "/..", "/a/../.." and a link to "/" all stand for the root.
  const fs::path normalised = normal(text);
  if (normalised == normalised.root_path() || resolved(as_path) == normalised.root_path()) {
    return fail("não dá para " + std::string(verb) + " a raiz " + text);
  }
  return {};
}

Result<fs::path> make_dir(const std::string& parent, const std::string& name) {
  if (!is_folder(parent)) return fail(parent + " não é uma pasta");
  const fs::path path = unique_path(normal(parent), sanitize_file_name(name));
  if (::mkdir(path.c_str(), 0777) != 0) return fail("criando " + path.string() + ": " + os_text(errno));
  log::info(kTarget, "pasta criada", {{"pasta", path.string()}});
  return path;
}

Result<fs::path> rename_entry(const std::string& path, const std::string& new_name) {
  if (Status checked = check_op_path(path, "renomear"); !checked) return checked.error();
  const fs::path source = normal(path);
  if (!exists_as_entry(source)) return fail(path + " não existe");
  if (!source.has_parent_path()) return fail("sem pasta de origem");
  const std::string clean = sanitize_file_name(new_name);
  const fs::path target = source.parent_path() / clean;
  if (target == source) return source;
  if (exists_as_entry(target)) return fail("já existe algo chamado " + clean);
  if (const int code = rename_no_replace(source, target); code != 0) return fail("renomeando: " + os_text(code));
  log::info(kTarget, "renomeado", {{"de", source.string()}, {"para", target.string()}});
  return target;
}

Status delete_entry(const std::string& path, bool permanent) {
  if (Status checked = check_op_path(path, "apagar"); !checked) return checked;
  const fs::path target = normal(path);
  if (!exists_as_entry(target)) return fail(path + " não existe");
  if (permanent) {
    // A link is removed itself, never what it leads to.
    if (!is_link(target) && is_folder(target)) {
      if (const int code = remove_tree(target); code != 0) return fail("apagando pasta: " + os_text(code));
    } else if (::unlink(target.c_str()) != 0) {
      return fail("apagando: " + os_text(errno));
    }
    log::warn(kTarget, "apagado definitivamente", {{"alvo", target.string()}});
    return {};
  }
  RecycleBinFn hook = current_hook();
  if (!hook) return fail("Lixeira indisponível nesta máquina");
  if (Status moved = hook(target.string()); !moved) return moved;
  log::info(kTarget, "enviado para a Lixeira", {{"alvo", target.string()}});
  return {};
}

namespace {

// The whole tree built under a work name beside `target`, which it takes only when complete;
// removed again on failure.
Status copy_tree_whole(const fs::path& source, const fs::path& target, CopyMode mode) {
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return fail("criando " + target.string() + ": " + error.message());
  std::string work = work_template(target);
  if (::mkdtemp(work.data()) == nullptr) return fail("criando " + target.string() + ": " + os_text(errno));
  Status copied = copy_tree_into(source, work, mode);
  if (copied) {
    int code = rename_no_replace(work, target);
    if (code == 0 && mode.moving) code = sync_folder(target.parent_path());
    if (code != 0) copied = fail("criando " + target.string() + ": " + os_text(code));
  }
  if (!copied) remove_tree(work);
  return copied;
}

}  // namespace

Status copy_tree(const fs::path& source, const fs::path& target, const StopFlag* stop) {
  return copy_tree_whole(source, target, CopyMode{false, stop});
}

Result<fs::path> copy_entry(const std::string& source, const std::string& dest_dir, const StopFlag* stop) {
  if (Status checked = check_op_path(source, "copiar"); !checked) return checked.error();
  if (!is_folder(dest_dir)) return fail(dest_dir + " não é uma pasta");
  const fs::path from = normal(source);
  const fs::path target = unique_path(normal(dest_dir), name_of(from));
  if (is_folder(from)) {
    if (lies_within(resolved(normal(dest_dir)), resolved(from))) {
      return fail("não dá para copiar uma pasta para dentro dela mesma");
    }
    if (Status copied = copy_tree(from, target, stop); !copied) return copied.error();
  } else if (const int code = copy_file_whole(from, target, CopyMode{false, stop}); code != 0) {
    return copy_failed("copiando: ", code);
  }
  log::info(kTarget, "copiado", {{"de", from.string()}, {"para", target.string()}});
  return target;
}

Result<fs::path> move_entry(const std::string& source, const std::string& dest_dir, const StopFlag* stop) {
  if (Status checked = check_op_path(source, "mover"); !checked) return checked.error();
  if (!is_folder(dest_dir)) return fail(dest_dir + " não é uma pasta");
  const fs::path from = normal(source);
  const fs::path destination = normal(dest_dir);
  if (from.parent_path() == destination) return from;
  const bool folder = is_folder(from) && !is_link(from);
  if (folder && lies_within(resolved(destination), resolved(from))) {
    return fail("não dá para mover uma pasta para dentro dela mesma");
  }
  const fs::path target = unique_path(destination, name_of(from));
  if (rename_no_replace(from, target) != 0) {
    // Another file system (or a refused rename): a copy that keeps the source's mode and times,
    // on the disk under its final name before the source goes.
    const CopyMode moving{true, stop};
    if (folder) {
      if (Status copied = copy_tree_whole(from, target, moving); !copied) return copied.error();
      if (const int code = remove_tree(from); code != 0) return fail("removendo origem: " + os_text(code));
    } else {
      // A link moves as the link itself.
      int code = is_link(from) ? copy_link(from, target, moving) : copy_file_whole(from, target, moving);
      if (code == 0) code = sync_folder(destination);
      if (code != 0) return copy_failed("copiando: ", code);
      if (::unlink(from.c_str()) != 0) return fail("removendo origem: " + os_text(errno));
    }
  }
  log::info(kTarget, "movido", {{"de", from.string()}, {"para", target.string()}});
  return target;
}

Status run_file_op(const wire::FileOp& op) {
  if (const auto* mkdir = std::get_if<wire::MkDir>(&op)) {
    auto made = make_dir(mkdir->parent, mkdir->name);
    return made ? Status{} : Status{std::move(made).error()};
  }
  if (const auto* rename = std::get_if<wire::Rename>(&op)) {
    auto renamed = rename_entry(rename->path, rename->new_name);
    return renamed ? Status{} : Status{std::move(renamed).error()};
  }
  if (const auto* remove = std::get_if<wire::Delete>(&op)) {
    return delete_entry(remove->path, remove->mode == wire::DeleteMode::Permanent);
  }
  if (const auto* copy = std::get_if<wire::Copy>(&op)) {
    auto copied = copy_entry(copy->from, copy->to_dir);
    return copied ? Status{} : Status{std::move(copied).error()};
  }
  const auto& move = std::get<wire::Move>(op);
  auto moved = move_entry(move.from, move.to_dir);
  return moved ? Status{} : Status{std::move(moved).error()};
}

}  // namespace vantoria_core::files
