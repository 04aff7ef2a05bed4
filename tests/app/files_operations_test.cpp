// The file operations on a temporary tree, the deletion into a private freedesktop Trash
// (XDG_DATA_HOME points into the test's folder) and the listing.

#include <gtest/gtest.h>

#include <stdlib.h>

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
