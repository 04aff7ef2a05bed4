#include "app/technician/viewer_shared.h"

#include <utility>

namespace vantoria_app::technician {

namespace {

void request_repaint(const ViewerShared& shared) {
  if (shared.has_ui_context.load(std::memory_order_acquire) && shared.ui_context) shared.ui_context();
}

}  // namespace

ViewerSharedHandle make_viewer_shared() { return std::make_shared<ViewerShared>(); }

void set_viewer_ui_context(ViewerShared& shared, RepaintCallback repaint) {
  std::call_once(shared.ui_context_set, [&] {
    shared.ui_context = std::move(repaint);
    shared.has_ui_context.store(true, std::memory_order_release);
  });
}

void set_viewer_status(ViewerShared& shared, std::string text, bool end) {
  {
    std::lock_guard<std::mutex> lock(shared.status_lock);
    shared.status_text = std::move(text);
    shared.ended = shared.ended || end;
  }
  request_repaint(shared);
}

void viewer_frame_ready(ViewerShared& shared) {
  {
    std::lock_guard<std::mutex> lock(shared.remote_screen_lock);
    ++shared.remote_screen.frame_seq;
  }
  request_repaint(shared);
}

void push_dir_listing(ViewerShared& shared, uint32_t req,
                      std::optional<vantoria_core::wire::DirListing> listing,
                      std::optional<std::string> error) {
  {
    std::lock_guard<std::mutex> lock(shared.listings_lock);
    shared.listings.push_back(ListingResult{req, std::move(listing), std::move(error)});
  }
  request_repaint(shared);
}

void set_control_allowed(ViewerShared& shared, bool allowed) {
  {
    std::lock_guard<std::mutex> lock(shared.remote_screen_lock);
    shared.remote_screen.control_allowed = allowed;
  }
  request_repaint(shared);
}

void push_file_op_result(ViewerShared& shared, uint32_t id, std::optional<std::string> error) {
  {
    std::lock_guard<std::mutex> lock(shared.file_op_results_lock);
    shared.file_op_results.push_back(FileOpOutcome{id, std::move(error)});
  }
  request_repaint(shared);
}

void set_input_blocked(ViewerShared& shared) {
  {
    std::lock_guard<std::mutex> lock(shared.input_blocked_lock);
    shared.input_blocked = true;
  }
  request_repaint(shared);
}

void set_viewer_transfers(ViewerShared& shared, FileTransfersHandle transfers) {
  FileTransfersHandle replaced;  // released after the lock
  {
    std::lock_guard<std::mutex> lock(shared.transfers_lock);
    replaced = std::exchange(shared.transfers, std::move(transfers));
  }
  request_repaint(shared);
}

void viewer_authenticating(ViewerShared& shared, bool direct) {
  {
    std::lock_guard<std::mutex> lock(shared.remote_screen_lock);
    shared.remote_screen.direct_link = direct;
  }
  set_viewer_status(shared, "autenticando...", false);
}

void viewer_screen_info(ViewerShared& shared, const vantoria_core::wire::ScreenInfo& info) {
  {
    std::lock_guard<std::mutex> lock(shared.remote_screen_lock);
    vantoria_core::screen::configure_canvas(shared.remote_screen.canvas, info);
  }
  set_viewer_status(shared,
                    "tela remota " + std::to_string(info.width) + "x" + std::to_string(info.height),
                    false);
}

vantoria_core::Status viewer_apply_tiles(ViewerShared& shared,
                                         const std::vector<vantoria_core::wire::EncodedTile>& tiles) {
  std::lock_guard<std::mutex> lock(shared.remote_screen_lock);
  return vantoria_core::screen::apply_tile_batch(shared.remote_screen.canvas, tiles);
}

void set_viewer_rtt(ViewerShared& shared, uint64_t rtt_ms) {
  std::lock_guard<std::mutex> lock(shared.remote_screen_lock);
  shared.remote_screen.rtt_ms = rtt_ms;
}

void reset_viewer_shared(ViewerShared& shared) {
  {
    std::lock_guard<std::mutex> lock(shared.input_blocked_lock);
    shared.input_blocked = false;
  }
  FileTransfersHandle released;
  {
    std::lock_guard<std::mutex> lock(shared.transfers_lock);
    released = std::move(shared.transfers);
    shared.transfers = nullptr;
  }
  std::deque<ListingResult> dropped_listings;
  {
    std::lock_guard<std::mutex> lock(shared.listings_lock);
    dropped_listings.swap(shared.listings);
  }
  std::deque<FileOpOutcome> dropped_results;
  {
    std::lock_guard<std::mutex> lock(shared.file_op_results_lock);
    dropped_results.swap(shared.file_op_results);
  }
  RemoteScreenState old_screen;  // its picture is freed once the lock is released
  {
    std::lock_guard<std::mutex> lock(shared.remote_screen_lock);
    std::swap(old_screen, shared.remote_screen);
  }
  {
    std::lock_guard<std::mutex> lock(shared.status_lock);
    shared.status_text = "conectando...";
    shared.ended = false;
  }
}

}  // namespace vantoria_app::technician
