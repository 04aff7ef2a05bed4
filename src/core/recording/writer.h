#pragma once
// Writes a session recording without ever making the session wait for the disk: record_event
// stamps an event and queues it without blocking; one "gravacao" thread per recording encodes
// the events, places seek points after full frames and writes through a 256 KiB buffer about
// once a second. When the queue is full events are dropped and counted, and a lost screen event
// asks the recording control for a fresh full frame.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/error/result.h"
#include "core/recording/format.h"
#include "core/sync/queue.h"

namespace vantoria_core::recording {

using RecordingClock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

inline constexpr size_t kWriterQueueCapacity = 4096;
inline constexpr size_t kWriterBufferBytes = 262'144;

struct WriterEvent {
  RecEvent event;
  uint64_t timestamp_ms = 0;
};
struct WriterStop {};
using WriterMessage = std::variant<WriterEvent, WriterStop>;

// What the writer thread hands back when it ends.
struct WriterTotals {
  uint64_t max_timestamp = 0;
  uint64_t bytes_written = 0;
};
struct WriterOutcome {
  // Stays as it is when the thread ends by an exception.
  Result<WriterTotals> result = CoreError::files("a gravação falhou");
};

struct RecordingSummary {
  std::filesystem::path path;
  uint64_t duration_ms = 0;    // the largest timestamp written
  uint64_t bytes_written = 0;  // the file's size, magic included
  uint64_t lost_records = 0;
};

// One active recording. record_event may be called from several threads at once;
// finish_recording_writer needs exclusive access. Dropping a writer that still runs finishes
// it, so an abandoned recording still gets its end mark and a file flushed to disk.
struct RecordingWriter {
  RecordingWriter() = default;
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;
  ~RecordingWriter();

  sync::Sender<WriterMessage> sender;
  std::filesystem::path path;
  RecordingClock::time_point started;
  // Set when a screen event was lost; the recording control swaps it back to false.
  std::shared_ptr<std::atomic<bool>> key_frame_wanted = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<uint64_t>> lost = std::make_shared<std::atomic<uint64_t>>(0);
  std::thread thread;  // joinable until finished
  wire::RecordingMode mode = wire::RecordingMode::Full;
  // Written by the thread before it ends; read after joining it.
  std::shared_ptr<WriterOutcome> outcome = std::make_shared<WriterOutcome>();
};

// Creates the file (never replacing one: "não foi possível criar a gravação {}: {}"), starts
// the writer thread and queues the header, so the header is the first record.
Result<std::unique_ptr<RecordingWriter>> create_recording_writer(const std::filesystem::path& path,
                                                                 const RecHeader& header);

// Never blocks and never touches the disk. True when queued, or filtered out because a CallOnly
// recording keeps no screen or conversation; false when lost (queue full, or writer ended).
bool record_event(const RecordingWriter& writer, RecEvent event);

// Queues the end mark and the stop (waiting for room), joins the thread and reports. After the
// first call: a summary with the elapsed time, 0 bytes and the lost count.
Result<RecordingSummary> finish_recording_writer(RecordingWriter& writer);

// Milliseconds elapsed since `started`; 0 for a clock that reads earlier.
uint64_t recording_elapsed_ms(RecordingClock::time_point started);

}  // namespace vantoria_core::recording
