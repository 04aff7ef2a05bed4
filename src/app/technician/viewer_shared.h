#pragma once
// The record through which a support session reports to the support window. The session writes
// it from the runtime's threads, one field group at a time; the window reads it once per frame.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error/result.h"
#include "core/screen/canvas.h"
#include "core/wire/message.h"

namespace vantoria_core::transfer {
// The session's file transfers (core/transfer/table.h); the record only keeps a handle.
struct FileTransfers;
}

namespace vantoria_app::technician {

using FileTransfersHandle = std::shared_ptr<vantoria_core::transfer::FileTransfers>;

// Asks the GUI to repaint the support window; callable from any thread.
using RepaintCallback = std::function<void()>;

// One received directory listing (or its refusal).
struct ListingResult {
  uint32_t req = 0;
  std::optional<vantoria_core::wire::DirListing> listing;
  std::optional<std::string> error;
};

// One received file-operation result; no error means it succeeded.
struct FileOpOutcome {
  uint32_t id = 0;
  std::optional<std::string> error;
};

// Everything about the remote picture. Inside ViewerShared it lives under one lock; the headless
// run owns one of its own without a lock.
struct RemoteScreenState {
  vantoria_core::screen::ScreenCanvas canvas;
  uint64_t frame_seq = 0;              // completed remote frames since the last reset
  std::optional<uint64_t> rtt_ms;      // last round trip
  std::optional<bool> control_allowed;  // not known yet until the client's SessionInfo
  std::optional<bool> direct_link;      // not known yet until the link is chosen
};

struct ViewerShared {
  std::mutex listings_lock;
  std::deque<ListingResult> listings;

  std::mutex file_op_results_lock;
  std::deque<FileOpOutcome> file_op_results;

  std::mutex transfers_lock;
  FileTransfersHandle transfers;

  std::mutex remote_screen_lock;
  RemoteScreenState remote_screen;

  std::mutex status_lock;
  std::string status_text = "conectando...";
  bool ended = false;

  std::mutex input_blocked_lock;
  bool input_blocked = false;

  // Set once by the window's creator; read without a lock afterwards.
  std::once_flag ui_context_set;
  std::atomic<bool> has_ui_context{false};
  RepaintCallback ui_context;
};

using ViewerSharedHandle = std::shared_ptr<ViewerShared>;

ViewerSharedHandle make_viewer_shared();

// The window's repaint request; only the first call takes effect.
void set_viewer_ui_context(ViewerShared& shared, RepaintCallback repaint);

// The setters the session calls; each asks for a repaint after its lock is released.
void set_viewer_status(ViewerShared& shared, std::string text, bool end);
void viewer_frame_ready(ViewerShared& shared);
void push_dir_listing(ViewerShared& shared, uint32_t req,
                      std::optional<vantoria_core::wire::DirListing> listing,
                      std::optional<std::string> error);
void set_control_allowed(ViewerShared& shared, bool allowed);
void push_file_op_result(ViewerShared& shared, uint32_t id, std::optional<std::string> error);
void set_input_blocked(ViewerShared& shared);
void set_viewer_transfers(ViewerShared& shared, FileTransfersHandle transfers);

// The link is chosen: the kind is known and the status says "autenticando...".
void viewer_authenticating(ViewerShared& shared, bool direct);
// A new remote screen size: the canvas is reconfigured and the status shows the size.
void viewer_screen_info(ViewerShared& shared, const vantoria_core::wire::ScreenInfo& info);
// Paints one batch under the remote-screen lock; no repaint (the frame's end asks for it).
vantoria_core::Status viewer_apply_tiles(ViewerShared& shared,
                                         const std::vector<vantoria_core::wire::EncodedTile>& tiles);
// Stores the round trip; no repaint.
void set_viewer_rtt(ViewerShared& shared, uint64_t rtt_ms);

// Back to the start of a connection; called on the GUI thread, asks for no repaint.
void reset_viewer_shared(ViewerShared& shared);

}  // namespace vantoria_app::technician
