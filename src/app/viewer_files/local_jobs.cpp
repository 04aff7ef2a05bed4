#include "app/viewer_files/local_jobs.h"

#include <exception>
#include <utility>

#include "app/files/local_files.h"
#include "core/files/listing.h"

namespace vantoria_app::viewer_files {

namespace {

template <typename Outcome>
void deliver(LocalMailbox& mailbox, std::deque<Outcome> LocalMailbox::*queue, Outcome outcome) {
  render::RepaintHandle repaint;
  {
    std::lock_guard<std::mutex> guard(mailbox.lock);
    (mailbox.*queue).push_back(std::move(outcome));
    repaint = mailbox.repaint;
  }
  repaint.request_repaint();
}

}  // namespace

LocalJobs::~LocalJobs() { mailbox->closed = true; }

void start_local_listing(LocalJobs& jobs, const std::optional<std::string>& path) {
  const uint32_t req = jobs.listing_counter++;
  jobs.awaited_listing = req;
  jobs.awaited_path = path;
  {
    std::lock_guard<std::mutex> guard(jobs.mailbox->lock);
    jobs.mailbox->newest_listing = req;
  }
  jobs.listing_jobs.submit(
      [mailbox = jobs.mailbox, req, path] {
        {
          // A newer listing was asked for while this one waited: its reply would be dropped.
          std::lock_guard<std::mutex> guard(mailbox->lock);
          if (mailbox->newest_listing != req) return;
        }
        LocalListingDone done{req, std::nullopt, {}};
        try {
          auto listing = vantoria_core::files::list_directory(path, files::known_folders());
          if (listing) {
            done.listing = std::move(*listing);
          } else {
            done.error = vantoria_core::core_error_display(listing.error());
          }
        } catch (const std::exception& e) {
          // The window waits for this reply: it must come whatever happened.
          done.error = e.what();
        }
        deliver(*mailbox, &LocalMailbox::listings, std::move(done));
      },
      "listagem local");
}

void start_local_operation(LocalJobs& jobs, LocalOperation operation) {
  ++jobs.operations_running;
  jobs.operation_jobs.submit(
      [mailbox = jobs.mailbox, operation = std::move(operation)] {
        LocalOperationDone done;
        try {
          done = operation(mailbox->closed);
        } catch (const std::exception& e) {
          done.error = e.what();
        }
        deliver(*mailbox, &LocalMailbox::operations, std::move(done));
      },
      "operação de arquivo local");
}

LocalOutcomes take_local_outcomes(LocalJobs& jobs) {
  LocalOutcomes taken;
  {
    std::lock_guard<std::mutex> guard(jobs.mailbox->lock);
    taken.listings = std::exchange(jobs.mailbox->listings, {});
    taken.operations = std::exchange(jobs.mailbox->operations, {});
  }
  jobs.operations_running -= static_cast<uint32_t>(taken.operations.size());
  return taken;
}

bool local_work_pending(const LocalJobs& jobs) { return jobs.awaited_listing || jobs.operations_running > 0; }

}  // namespace vantoria_app::viewer_files
