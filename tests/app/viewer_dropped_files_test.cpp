// Which dropped paths the support window sends to the client.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/viewer/dropped_files.h"

namespace vantoria_app::viewer {
namespace {

namespace fs = std::filesystem;

TEST(DroppedFiles, OnlyRegularFilesInOrder) {
  const fs::path dir = fs::temp_directory_path() / ("vantoria-drop-" + std::to_string(getpid()));
  fs::create_directories(dir / "pasta");
  std::ofstream(dir / "a.txt") << "a";
  std::ofstream(dir / "b.txt") << "b";
  fs::create_symlink(dir / "a.txt", dir / "link.txt");

  render::UiEvents events{render::FileDropEvent{{(dir / "b.txt").string(), (dir / "pasta").string()}, 0, 0},
                          render::TextEvent{"x"},
                          render::FileDropEvent{{(dir / "link.txt").string(), (dir / "sumiu.txt").string(),
                                                 (dir / "a.txt").string()},
                                                0, 0}};
  const std::vector<std::string> paths = dropped_paths(events);
  EXPECT_EQ(paths.size(), 5u);
  EXPECT_EQ(regular_files_only(paths), (std::vector<std::string>{(dir / "b.txt").string(), (dir / "a.txt").string()}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vantoria_app::viewer
