#pragma once
// This computer's side of the file manager, off the window's thread: listings and file
// operations run on the blocking pool and leave their outcome in a mailbox that the window
// empties in its next frame, as it does with the client's replies. A copy of gigabytes or a
// folder slow to read never holds the window, its remote picture or its call.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/render/repaint.h"
#include "core/sync/job_gate.h"
#include "core/wire/message.h"

namespace vantoria_app::viewer_files {

// A local listing's outcome: the listing, or the error's display text.
struct LocalListingDone {
  uint32_t req = 0;
  std::optional<vantoria_core::wire::DirListing> listing;
  std::string error;
};

// A local operation's outcome. On success the pane is listed again: `open` when given (a new
// folder's parent), else the folder the pane shows.
struct LocalOperationDone {
  std::optional<std::string> error;
  std::string success;
  std::optional<std::optional<std::string>> open;
};

// Shared by the window and its running jobs; outlives the window while a job still runs, so a
// late outcome lands here and goes nowhere.
struct LocalMailbox {
  std::mutex lock;
  std::deque<LocalListingDone> listings;
  std::deque<LocalOperationDone> operations;
  render::RepaintHandle repaint;  // the window's, once it has drawn the file manager
  uint32_t newest_listing = 0;    // a queued listing older than this one is not read at all
  // Set when the window goes: a copy still running stops and removes its work, so the program's
  // short wait for background work is enough and no half-written file stays behind.
  std::atomic<bool> closed{false};
};

// One operation on this computer: returns its outcome; runs on a pool thread. A long one gives up
// once `stop` is set.
using LocalOperation = std::function<LocalOperationDone(const std::atomic<bool>& stop)>;

// The window's side. Listings run one at a time, operations one at a time and in the order
// asked, so two operations on one folder end as they were asked; a listing never waits for a
// long copy.
struct LocalJobs {
  LocalJobs() = default;
  LocalJobs(const LocalJobs&) = delete;
  LocalJobs& operator=(const LocalJobs&) = delete;
  ~LocalJobs();  // tells the running operations that nobody waits for them any more

  std::shared_ptr<LocalMailbox> mailbox = std::make_shared<LocalMailbox>();
  vantoria_core::sync::JobGate listing_jobs{1};
  vantoria_core::sync::JobGate operation_jobs{1};
  std::optional<uint32_t> awaited_listing;
  std::optional<std::string> awaited_path;  // the folder that listing reads (absent: the roots)
  uint32_t listing_counter = 1;
  uint32_t operations_running = 0;  // asked for and not yet taken back
};

// Starts reading `path` (absent: the roots); only the newest listing asked for is shown.
void start_local_listing(LocalJobs& jobs, const std::optional<std::string>& path);
void start_local_operation(LocalJobs& jobs, LocalOperation operation);

// The outcomes that arrived since the last call, oldest first.
struct LocalOutcomes {
  std::deque<LocalListingDone> listings;
  std::deque<LocalOperationDone> operations;
};
LocalOutcomes take_local_outcomes(LocalJobs& jobs);

// True while a listing or an operation asked for has not been taken back.
bool local_work_pending(const LocalJobs& jobs);

}  // namespace vantoria_app::viewer_files
