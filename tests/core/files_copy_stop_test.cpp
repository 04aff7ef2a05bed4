// A copy told to stop while it writes (its window closed): it fails as cancelled and leaves
// nothing in the destination, neither the entry nor its hidden work; a move across file systems
// that was copying leaves its source in place.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files/operations.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vantoria_core::files;

// A folder on tmpfs (/dev/shm), another file system than the temporary folder's as a rule.
struct OtherDevice {
  fs::path path;
  OtherDevice() {
    std::string name = "/dev/shm/vantoria-stop-XXXXXX";
    if (::mkdtemp(name.data())) path = name;
  }
  ~OtherDevice() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

dev_t device_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

// A gigabyte that reads as zeros and takes no room where it lies; its copy writes all of it.
void sparse_file(const fs::path& path) {
  { std::ofstream touch(path); }
  fs::resize_file(path, uint64_t{1} << 30);
}

// True once some file below `dir` holds bytes: the copy is writing.
bool writing_below(const fs::path& dir) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored) && it->file_size(ignored) > 0 && !ignored) return true;
  }
  return false;
}

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

struct Case {
  const char* name;
  bool move;
  bool folder;
};

TEST(FileCopyStop, AStoppedCopyOrMoveLeavesNothingInTheDestination) {
  vantoria_test::TempDir dir{"parada"};
  OtherDevice other;
  const bool across = !other.path.empty() && device_of(other.path) != device_of(dir.path());
  for (const Case& c : {Case{"cópia de arquivo", false, false}, Case{"cópia de pasta", false, true},
                        Case{"movimento de arquivo", true, false}, Case{"movimento de pasta", true, true}}) {
    SCOPED_TRACE(c.name);
    if (c.move && !across) {
      ADD_FAILURE() << "no second file system in /dev/shm to move across";
      continue;
    }
    // A move renames within one file system; it copies only across two.
    const fs::path from_dir = c.move ? other.path : dir.path();
    const fs::path source = from_dir / (std::string(c.folder ? "pasta-" : "grande-") + (c.move ? "m" : "c"));
    const fs::path big = c.folder ? source / "dentro.bin" : source;
    if (c.folder) fs::create_directory(source);
    sparse_file(big);
    const fs::path dest = dir / (std::string("destino-") + c.name);
    fs::create_directory(dest);

    StopFlag stop{false};
    std::string outcome;
    std::atomic<bool> ended{false};
    std::thread worker([&] {
      if (c.move) {
        auto moved = move_entry(source.string(), dest.string(), &stop);
        outcome = moved ? "(ok)" : vantoria_core::core_error_display(moved.error());
      } else {
        auto copied = copy_entry(source.string(), dest.string(), &stop);
        outcome = copied ? "(ok)" : vantoria_core::core_error_display(copied.error());
      }
      ended = true;
    });
    // A bound on a hang only: unstopped, the copy ends by itself and the checks below fail.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!writing_below(dest) && !ended && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    stop = true;
    worker.join();

    EXPECT_EQ(outcome, "cancelado");
    EXPECT_TRUE(entries_of(dest).empty()) << entries_of(dest).front();
    std::error_code missing;
    EXPECT_EQ(fs::file_size(big, missing), uint64_t{1} << 30) << "the source is gone";
  }
}

// Told to stop before it began (queued behind another job when the window closed), a copy
// writes nothing at all.
TEST(FileCopyStop, ACopyStoppedBeforeItBeganMakesNothing) {
  vantoria_test::TempDir dir{"parada"};
  fs::create_directories(dir / "pasta/sub");
  { std::ofstream(dir / "pasta/sub/a.txt") << "A"; }
  { std::ofstream(dir / "b.txt") << "B"; }
  fs::create_directory(dir / "destino");
  const StopFlag stop{true};
  for (const char* name : {"pasta", "b.txt"}) {
    SCOPED_TRACE(name);
    auto copied = copy_entry((dir / name).string(), (dir / "destino").string(), &stop);
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(vantoria_core::core_error_display(copied.error()), "cancelado");
  }
  EXPECT_TRUE(entries_of(dir / "destino").empty()) << entries_of(dir / "destino").front();
}

}  // namespace
