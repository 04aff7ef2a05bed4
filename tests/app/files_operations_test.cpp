// The file operations on a temporary tree, the deletion into a private freedesktop Trash
// (XDG_DATA_HOME points into the test's folder) and the listing.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <filesystem>
#include <string>

#include "app/files/local_files.h"
#include "core/files/listing.h"
#include "core/files/operations.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vantoria_core::files;
using vantoria_core::core_error_display;
using vantoria_test::read_text;
using vantoria_test::TempDir;
using vantoria_test::write_text;

template <typename R>
std::string error_of(const R& result) {
  return result.ok() ? std::string("(ok)") : core_error_display(result.error());
}

TEST(FileOperations, PathCheckRefusals) {
  const std::string long_path = "/" + std::string(4096, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {"  ", "caminho vazio para apagar"},
      {long_path, "caminho longo demais"},
      {"relativo/x", "apagar exige caminho completo: relativo/x"},
      {"/", "não dá para apagar a raiz /"},
      {"/..", "não dá para apagar a raiz /.."},
      {"/a/../..", "não dá para apagar a raiz /a/../.."},
      {"/tmp/../", "não dá para apagar a raiz /tmp/../"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(error_of(check_op_path(path, "apagar")), want) << path;
  EXPECT_TRUE(check_op_path("/" + std::string(4095, 'a'), "apagar").ok());

  TempDir dir{"files"};
  fs::create_directory_symlink("/", dir / "raiz");
  EXPECT_EQ(error_of(delete_entry((dir / "raiz/..").string(), true)),
            "não dá para apagar a raiz " + (dir / "raiz/..").string());
  EXPECT_TRUE(fs::exists(dir / "raiz"));
}

TEST(FileOperations, MakeDirTakesAFreeCleanName) {
  TempDir dir{"files"};
  fs::create_directory(dir / "Nova pasta");
  EXPECT_EQ(make_dir(dir.path().string(), "Nova pasta").value(), dir / "Nova pasta (2)");
  EXPECT_EQ(make_dir(dir.path().string(), " . . ").value(), dir / "arquivo");
  EXPECT_EQ(make_dir(dir.path().string(), "../fora").value(), dir / "fora");
  EXPECT_EQ(error_of(make_dir((dir / "nada").string(), "x")), (dir / "nada").string() + " não é uma pasta");
}

TEST(FileOperations, Rename) {
  TempDir dir{"files"};
  write_text(dir / "a.txt", "A");
  write_text(dir / "b.txt", "B");
  const std::string a = (dir / "a.txt").string();
  EXPECT_EQ(rename_entry(a, "a.txt").value(), dir / "a.txt");
  EXPECT_EQ(error_of(rename_entry(a, "b.txt")), "já existe algo chamado b.txt");
  EXPECT_EQ(read_text(dir / "b.txt"), "B");
  EXPECT_EQ(rename_entry(a, "c:d/e").value(), dir / "e");  // only the last component, cleaned
  EXPECT_EQ(read_text(dir / "e"), "A");
  EXPECT_EQ(error_of(rename_entry(a, "x")), a + " não existe");
  EXPECT_EQ(error_of(rename_entry("x", "y")), "renomear exige caminho completo: x");
}

TEST(FileOperations, CopyAndMove) {
  TempDir dir{"files"};
  fs::create_directories(dir / "a/b");
  write_text(dir / "a/f.txt", "F");
  fs::create_directory(dir / "ab");
  const std::string a = (dir / "a").string();

  EXPECT_EQ(copy_entry((dir / "a/f.txt").string(), a).value(), dir / "a/f (2).txt");
  EXPECT_EQ(read_text(dir / "a/f (2).txt"), "F");
  EXPECT_EQ(error_of(copy_entry(a, (dir / "a/b").string())), "não dá para copiar uma pasta para dentro dela mesma");
  EXPECT_EQ(copy_entry(a, (dir / "ab").string()).value(), dir / "ab/a");
  EXPECT_EQ(read_text(dir / "ab/a/f.txt"), "F");
  EXPECT_EQ(error_of(copy_entry(a, (dir / "nada").string())), (dir / "nada").string() + " não é uma pasta");

  // Moving into its own folder changes nothing; a move never replaces an entry.
  EXPECT_EQ(move_entry((dir / "a/f.txt").string(), a).value(), dir / "a/f.txt");
  EXPECT_EQ(move_entry((dir / "a/f.txt").string(), (dir / "ab/a").string()).value(), dir / "ab/a/f (3).txt");
  EXPECT_FALSE(fs::exists(dir / "a/f.txt"));
  EXPECT_EQ(read_text(dir / "ab/a/f.txt"), "F");
  EXPECT_EQ(error_of(move_entry(a, (dir / "a/b").string())), "não dá para mover uma pasta para dentro dela mesma");
  EXPECT_EQ(move_entry(a, (dir / "ab").string()).value(), dir / "ab/a (2)");
  EXPECT_TRUE(fs::is_directory(dir / "ab/a (2)/b"));
}

// Names in `dir`, hidden ones included.
std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `body` in a child whose writes stop at 1 MiB (as a full disk would stop them); the child's
// exit status, or -1 when it had to be killed.
int in_child_writing_at_most_1_mib(const std::function<bool()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    const struct rlimit limit = {1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  for (int i = 0; i < 3000; ++i) {
    if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return -1;
}

TEST(FileOperations, ACopyCutShortLeavesNothingUnderAnyName) {
  TempDir dir{"files"};
  fs::create_directories(dir / "tree/sub");
  fs::create_directory(dir / "dest");
  write_text(dir / "big.bin", std::string(4 << 20, 'b'));
  write_text(dir / "tree/a.txt", "A");
  write_text(dir / "tree/sub/big.bin", std::string(4 << 20, 'b'));
  const std::string dest = (dir / "dest").string();

  EXPECT_EQ(in_child_writing_at_most_1_mib([&] {
              return error_of(copy_entry((dir / "big.bin").string(), dest)) == "copiando: File too large";
            }), 0);
  EXPECT_EQ(in_child_writing_at_most_1_mib([&] {
              return error_of(copy_entry((dir / "tree").string(), dest)) ==
                     "copiando " + (dir / "tree/sub/big.bin").string() + ": File too large";
            }), 0);
  EXPECT_TRUE(entries_of(dir / "dest").empty()) << entries_of(dir / "dest").front();

  // Whole, they arrive under their names, and nothing else is left.
  EXPECT_EQ(copy_entry((dir / "big.bin").string(), dest).value(), dir / "dest/big.bin");
  EXPECT_EQ(copy_entry((dir / "tree").string(), dest).value(), dir / "dest/tree");
  EXPECT_EQ(entries_of(dir / "dest"), (std::vector<std::string>{"big.bin", "tree"}));
  EXPECT_EQ(fs::file_size(dir / "dest/tree/sub/big.bin"), 4u << 20);
}

// A folder on a file system other than the test's own (tmpfs in /dev/shm), removed when dropped.
struct OtherDevice {
  fs::path path;
  OtherDevice() {
    std::string name = "/dev/shm/vantoria-move-XXXXXX";
    if (::mkdtemp(name.data())) path = name;
  }
  ~OtherDevice() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

struct stat stat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

void set_times(const fs::path& path, time_t mtime) {
  const struct timespec times[2] = {{mtime - 100, 0}, {mtime, 123}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(FileOperations, AMoveToAnotherFileSystemKeepsModesAndTimes) {
  OtherDevice other;
  TempDir dir{"files"};
  if (other.path.empty() || stat_of(other.path).st_dev == stat_of(dir.path()).st_dev) {
    GTEST_SKIP() << "no second file system in /dev/shm";
  }
  const fs::path src = other.path / "privada";
  fs::create_directories(src / "sub");
  write_text(src / "sub/nota.txt", "N");
  write_text(other.path / "solto.sh", "#!/bin/sh");
  fs::create_symlink("sub/nota.txt", src / "elo");
  ::chmod((src / "sub/nota.txt").c_str(), 0640);
  ::chmod((other.path / "solto.sh").c_str(), 0750);
  ::chmod((src / "sub").c_str(), 0751);
  ::chmod(src.c_str(), 0700);
  set_times(src / "sub/nota.txt", 1'600'000'000);
  set_times(src / "elo", 1'600'000'100);
  set_times(src / "sub", 1'600'000'200);
  set_times(src, 1'600'000'300);
  set_times(other.path / "solto.sh", 1'600'000'400);

  ASSERT_EQ(move_entry(src.string(), dir.path().string()).value(), dir / "privada");
  ASSERT_EQ(move_entry((other.path / "solto.sh").string(), dir.path().string()).value(), dir / "solto.sh");
  EXPECT_FALSE(fs::exists(src));
  EXPECT_FALSE(fs::exists(other.path / "solto.sh"));
  const std::pair<std::string, mode_t> modes[] = {
      {"privada", 0700}, {"privada/sub", 0751}, {"privada/sub/nota.txt", 0640}, {"solto.sh", 0750}};
  for (const auto& [name, mode] : modes) EXPECT_EQ(stat_of(dir / name).st_mode & 07777, mode) << name;
  const std::pair<std::string, time_t> times[] = {{"privada", 1'600'000'300},
                                                  {"privada/sub", 1'600'000'200},
                                                  {"privada/sub/nota.txt", 1'600'000'000},
                                                  {"privada/elo", 1'600'000'100},
                                                  {"solto.sh", 1'600'000'400}};
  for (const auto& [name, mtime] : times) {
    const struct stat info = stat_of(dir / name);
    EXPECT_EQ(info.st_mtim.tv_sec, mtime) << name;
    EXPECT_EQ(info.st_mtim.tv_nsec, 123) << name;
    EXPECT_EQ(info.st_atim.tv_sec, mtime - 100) << name;
  }
  EXPECT_EQ(fs::read_symlink(dir / "privada/elo"), "sub/nota.txt");
  EXPECT_EQ(read_text(dir / "privada/sub/nota.txt"), "N");
  EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"privada", "solto.sh"}));
}

TEST(FileOperations, CopyOfATreeKeepsLinksAsLinks) {
  TempDir dir{"files"};
  fs::create_directories(dir / "src/sub");
  write_text(dir / "src/sub/x.txt", "X");
  fs::create_directory_symlink("..", dir / "src/sub/up");  // a cycle
  fs::create_directory(dir / "dest");
  ASSERT_EQ(copy_entry((dir / "src").string(), (dir / "dest").string()).value(), dir / "dest/src");
  EXPECT_EQ(read_text(dir / "dest/src/sub/x.txt"), "X");
  EXPECT_TRUE(fs::is_symlink(dir / "dest/src/sub/up"));
  EXPECT_EQ(fs::read_symlink(dir / "dest/src/sub/up"), "..");
}

TEST(FileOperations, PermanentDeleteRemovesALinkNotItsTarget) {
  TempDir dir{"files"};
  fs::create_directories(dir / "kept");
  write_text(dir / "kept/k.txt", "K");
  fs::create_directory_symlink(dir / "kept", dir / "link");
  ASSERT_TRUE(delete_entry((dir / "link").string(), true).ok());
  EXPECT_FALSE(fs::exists(dir / "link"));
  EXPECT_EQ(read_text(dir / "kept/k.txt"), "K");
  ASSERT_TRUE(delete_entry((dir / "kept").string(), true).ok());
  EXPECT_FALSE(fs::exists(dir / "kept"));
  EXPECT_EQ(error_of(delete_entry((dir / "kept").string(), true)), (dir / "kept").string() + " não existe");
}

TEST(FileOperations, RecycleGoesToThePrivateTrash) {
  TempDir dir{"files"};
  const fs::path data_home = dir / "data";
  fs::create_directories(data_home);
  ASSERT_EQ(setenv("XDG_DATA_HOME", data_home.c_str(), 1), 0);
  fs::create_directories(dir / "work");
  write_text(dir / "work/lixo.txt", "L");

  vantoria_app::files::install_recycle_bin();
  ASSERT_TRUE(delete_entry((dir / "work/lixo.txt").string(), false).ok())
      << error_of(delete_entry((dir / "work/lixo.txt").string(), false));
  EXPECT_FALSE(fs::exists(dir / "work/lixo.txt"));
  EXPECT_EQ(read_text(data_home / "Trash/files/lixo.txt"), "L");
  EXPECT_TRUE(fs::exists(data_home / "Trash/info/lixo.txt.trashinfo"));
}

TEST(Listing, FoldersFirstThenNamesIgnoringCase) {
  TempDir dir{"files"};
  for (const char* name : {"Beta", "alfa", "Alfa"}) write_text(dir / name, "12345");
  fs::create_directory(dir / "zeta");
  fs::create_directory_symlink(dir / "zeta", dir / "elo");
  auto listing = list_directory(dir.path().string(), KnownFolders{});
  ASSERT_TRUE(listing.ok());
  std::vector<std::string> names;
  for (const auto& entry : listing->entries) names.push_back(entry.name);
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], "zeta");
  EXPECT_TRUE(listing->entries[0].is_dir);
  EXPECT_EQ(names[4], "elo");  // a link to a folder is listed as a link
  EXPECT_FALSE(listing->entries[4].is_dir);
  EXPECT_EQ(names[3], "Beta");
  EXPECT_EQ(listing->entries[3].size, 5u);
  EXPECT_GT(listing->entries[3].modified_ms, 1600000000000u);
  EXPECT_EQ(listing->parent, dir.path().parent_path().string());
  EXPECT_FALSE(list_directory(std::string("/"), KnownFolders{})->parent.has_value());
  EXPECT_EQ(error_of(list_directory((dir / "nada").string(), KnownFolders{})),
            (dir / "nada").string() + ": No such file or directory");
}

TEST(Listing, StopsAt4096Entries) {
  TempDir dir{"files"};
  for (int i = 0; i < 5000; ++i) write_text(dir / std::to_string(i), "");
  EXPECT_EQ(list_directory(dir.path().string(), KnownFolders{})->entries.size(), 4096u);
}

TEST(Listing, RootsAndDownloadFolder) {
  TempDir dir{"files"};
  fs::create_directories(dir / "Mesa");
  fs::create_directories(dir / "Baixados");
  KnownFolders folders{dir.path(), dir / "Mesa", dir / "Documentos-ausente", dir / "Baixados"};
  const auto roots = list_directory(std::nullopt, folders);
  ASSERT_TRUE(roots.ok());
  EXPECT_EQ(roots->path, "");
  ASSERT_EQ(roots->entries.size(), 3u);
  EXPECT_EQ(roots->entries[0].name, "/");
  EXPECT_EQ(roots->entries[1].name, "Área de Trabalho — " + (dir / "Mesa").string());
  EXPECT_EQ(roots->entries[2].name, "Downloads — " + (dir / "Baixados").string());
  EXPECT_EQ(download_dir(folders), dir / "Baixados/Kelvano");
  folders.downloads.reset();
  EXPECT_EQ(download_dir(folders), dir / "Kelvano");
  EXPECT_EQ(list_directory(std::string(), KnownFolders{})->entries.size(), 1u);
}

}  // namespace
