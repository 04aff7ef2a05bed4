// Lists every record of a recording: offset, kind, time and size, then what the reader made of
// it. With --write-fixture the tests' fixture recording is written to the path first.
//
//   tzrec_dump [--write-fixture] FILE
#include <cstdio>
#include <cstring>
#include <string>

#include "core/recording/reader.h"
#include "support/recording_fixture.h"

namespace {

using namespace vantoria_core;
using namespace vantoria_core::recording;

const char* kind_name(RecKind kind) {
  static constexpr const char* kNames[] = {
      "RecHeader", "RecScreen", "RecTiles", "RecFrameEnd", "RecKeyFrame", "RecChat",
      "RecAudio(técnico)", "RecCamera(técnico)", "RecNotice", "RecEnd", "RecAudio(cliente)",
      "RecCamera(cliente)"};
  return kNames[static_cast<size_t>(kind)];
}

}  // namespace

int main(int argc, char** argv) {
  const bool write_fixture = argc == 3 && std::strcmp(argv[1], "--write-fixture") == 0;
  if (argc != 2 && !write_fixture) {
    std::fprintf(stderr, "uso: %s [--write-fixture] ARQUIVO\n", argv[0]);
    return 2;
  }
  const std::filesystem::path path = argv[argc - 1];
  if (write_fixture) vantoria_test::write_recording_fixture(path);

  auto opened = open_recording_file(path);
  if (!opened.ok()) {
    std::fprintf(stderr, "%s\n", core_error_display(opened.error()).c_str());
    return 1;
  }
  const RecordingFile& file = *opened;
  std::printf("%10s  %-19s %10s %9s\n", "offset", "kind", "time_ms", "size");
  for (const RecordIndexEntry& entry : file.index) {
    std::printf("%10llu  %-19s %10llu %9llu\n", static_cast<unsigned long long>(entry.offset),
                kind_name(entry.kind), static_cast<unsigned long long>(entry.timestamp_ms),
                static_cast<unsigned long long>(kRecordHeaderBytes + entry.len));
  }
  std::printf("records %zu, seek points %zu, conversation lines %zu, duration %llu ms, %s\n",
              file.index.size(), file.key_frames.size(), file.conversation.size(),
              static_cast<unsigned long long>(file.duration_ms),
              file.interrupted ? "interrupted (no end mark)" : "closed in order");
  std::printf("peer \"%s\", version %s, mode %s\n", file.header.peer.c_str(),
              file.header.version.c_str(),
              file.header.mode == wire::RecordingMode::Full ? "Full" : "CallOnly");
  return 0;
}
