#include <gtest/gtest.h>

#include <string>

#include "core/files/names.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

using namespace vantoria_core::files;
using vantoria_test::TempDir;
using vantoria_test::write_text;

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SanitizeFileName, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"pasta\\rel:at*ório?.txt", "relatório.txt"},
      {"../../x.exe", "x.exe"},
      {"C:\\temp\\a:b?.txt", "ab.txt"},
      {"  .hidden.  ", "hidden"},
      {"...", "arquivo"},
      {"", "arquivo"},
      {"\\", "arquivo"},
      {" . . ", "arquivo"},
      {". . .>", "arquivo"},
      {". .. .", "arquivo"},
      {"NUL", "_NUL"},
      {"com5.log", "_com5.log"},
      {"con.txt", "_con.txt"},
      {"Lpt3", "_Lpt3"},
      {"nul1.txt", "nul1.txt"},
      {"COM10", "COM10"},
      {"COM0.txt", "COM0.txt"},
      {"a\tb\x7f" "c", "abc"},
      {"a\xc2\x85" "b", "ab"},          // U+0085, a control character
      {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},  // an invalid byte becomes U+FFFD
      {"relatório final.pdf", "relatório final.pdf"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(sanitize_file_name(name), want) << name;
}

TEST(SanitizeFileName, LongNameIsCutOnACharacterBoundary) {
  const std::string name = repeat("é", 150);  // 300 bytes
  EXPECT_EQ(sanitize_file_name(name), repeat("é", 127));
  EXPECT_EQ(sanitize_file_name(repeat("a", 300)).size(), 255u);
}

TEST(UniquePath, Table) {
  struct Case {
    std::vector<std::string> present;
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {{}, "a.txt", "a.txt"},
      {{"a.txt", "a (2).txt"}, "a.txt", "a (3).txt"},
      {{"a (2).txt"}, "a.txt", "a.txt"},
      {{"a.txt", "a (3).txt"}, "a.txt", "a (2).txt"},
      {{"fotos/"}, "fotos", "fotos (2)"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (2).gz"},
      {{".profile"}, ".profile", ".profile (2)"},
      {{"notes."}, "notes.", "notes (2)."},
      {{"relatório.pdf"}, "relatório.pdf", "relatório (2).pdf"},
  };
  for (const Case& c : cases) {
    TempDir dir{"files"};
    for (const std::string& entry : c.present) {
      if (entry.back() == '/') {
        std::filesystem::create_directory(dir / entry.substr(0, entry.size() - 1));
      } else {
        write_text(dir / entry, "x");
      }
    }
    EXPECT_EQ(unique_path(dir.path(), c.name), dir / c.want) << c.name;
  }
}

TEST(UniquePath, AllNumberedNamesTakenFallsBackToTheClock) {
  TempDir dir{"files"};
  write_text(dir / "a.txt", "x");
  for (int n = 2; n <= 9999; ++n) write_text(dir / ("a (" + std::to_string(n) + ").txt"), "");
  const std::string name = unique_path(dir.path(), "a.txt").filename().string();
  ASSERT_EQ(name.rfind("a (", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 5), ").txt");
  EXPECT_GT(name.size(), std::string("a (99999).txt").size());  // nanoseconds since 1970
}

TEST(UniquePath, SuffixedNamesStayWithinTheNameLimit) {
  TempDir dir{"files"};
  const std::string name = repeat("é", 125) + ".txt";  // 254 bytes
  write_text(dir / name, "x");
  const std::string second = unique_path(dir.path(), name).filename().string();
  EXPECT_LE(second.size(), kNameMax);
  EXPECT_NE(second.find(" (2).txt"), std::string::npos);

  // A received file also needs room for ".part", and its working name must be free too.
  const std::filesystem::path received = unique_received_path(dir.path(), repeat("b", 255));
  EXPECT_LE(part_path_of(received).filename().string().size(), kNameMax);
  write_text(dir / "c.txt.part", "left over");
  EXPECT_EQ(unique_received_path(dir.path(), "c.txt"), dir / "c (2).txt");
  std::filesystem::create_symlink(dir / "nowhere", dir / "d.txt.part");
  EXPECT_EQ(unique_received_path(dir.path(), "d.txt"), dir / "d (2).txt");
}

}  // namespace
