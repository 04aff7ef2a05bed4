#pragma once
// What the file manager's widgets ask for during a frame, and how the support window carries it
// out after the frame: local operations on the blocking pool, the client's through the session's
// commands; both come back in a later frame.
// Also the listing requests of both panes and the completion of copies and moves across sides.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/technician/session_command.h"
#include "app/technician/viewer_shared.h"
#include "app/viewer_files/file_manager_state.h"
#include "app/viewer_files/local_jobs.h"
#include "core/transfer/table.h"

namespace vantoria_app::viewer_files {

namespace file_action {
struct Open {
  bool remote = false;
  std::optional<std::string> path;  // absent: the roots
  bool operator==(const Open&) const = default;
};
struct Copy {
  bool source_remote = false;
  bool is_dir = false;
  bool dest_remote = false;
  bool move = false;
  std::string path;
  std::optional<std::string> dest;  // across sides, absent: the other pane's folder
  bool operator==(const Copy&) const = default;
};
struct NewFolder {
  bool remote = false;
  std::string parent;
  bool operator==(const NewFolder&) const = default;
};
struct Rename {
  bool remote = false;
  std::string path;
  std::string new_name;
  bool operator==(const Rename&) const = default;
};
struct Delete {
  bool remote = false;
  wire::DeleteMode mode = wire::DeleteMode::Recycle;
  std::string path;
  bool operator==(const Delete&) const = default;
};
struct CancelTransfer {
  uint32_t id = 0;
  bool operator==(const CancelTransfer&) const = default;
};
struct ClearFinished {
  bool operator==(const ClearFinished&) const = default;
};
}  // namespace file_action

using FileAction = std::variant<file_action::Open, file_action::Copy, file_action::NewFolder, file_action::Rename,
                                file_action::Delete, file_action::CancelTransfer, file_action::ClearFinished>;
using FileActions = std::vector<FileAction>;

inline constexpr const char* kNoSessionText = "sem sessão ativa";
inline constexpr const char* kNotSentText = "não foi possível enviar o pedido";
inline constexpr const char* kOtherSideFirstText = "abra uma pasta do outro lado primeiro";
inline constexpr const char* kNewFolderName = "Nova pasta";

// One copy or move across the sides handed to the session, until its row ends. Kept with the
// table it was started in: ids start at 1 again in every session.
struct PendingTransfer {
  std::string path;
  uint32_t id = 0;
  bool source_remote = false;
  bool dest_remote = false;
  bool move = false;
  std::weak_ptr<vantoria_core::transfer::FileTransfers> table;
};

// The support window's file state.
struct FilesWindow {
  FileManagerState manager;
  std::optional<uint32_t> awaited_listing;
  uint32_t listing_counter = 1;
  std::vector<PendingTransfer> pending_transfers;
  LocalJobs local;  // this computer's listings and operations, running off the window's thread
};

// What the actions reach beyond the window's state.
struct FilesSession {
  technician::ViewerShared* shared = nullptr;
  const technician::CommandSender* commands = nullptr;  // null while no session task runs
};

// Appends an action. Out of line: GCC 12 inlining a vector of these variants warns of fields it
// thinks uninitialised.
void add_action(FileActions& actions, FileAction action);

// The session's table, if any, taken under its lock.
technician::FileTransfersHandle current_transfers(technician::ViewerShared& shared);

void run_file_action(FilesWindow& window, const FilesSession& session, FileAction action);

// Starts listing a local folder (absent: the roots) for the local pane, which keeps what it shows,
// marked as loading, until the listing arrives; only the newest listing asked for is shown.
void open_local_dir(FilesWindow& window, const std::optional<std::string>& path);
// Lists again the folder the local pane shows, or the one it is about to show.
void refresh_local_pane(FilesWindow& window);
// The local listings and operations that ended, applied in order: the pane listed, the status
// line and the re-listing after an operation, as for the client's replies.
void apply_local_outcomes(FilesWindow& window);
// Asks the client for a listing for the remote pane; only the latest request's reply is shown.
void request_listing(FilesWindow& window, const FilesSession& session, const std::optional<std::string>& path);
// One reply from the session's queue; a reply to a request no longer awaited is dropped.
void apply_listing_reply(FilesWindow& window, technician::ListingResult reply);

struct SentTransfer {
  bool sent = false;
  uint32_t id = 0;
};
// A local file to the client (absent folder: the remote pane's), or a client's file here (absent
// folder: the local pane's); a command that was queued is recorded as pending. No id is taken
// without a session.
SentTransfer copy_to_client(FilesWindow& window, const FilesSession& session, const std::string& path,
                            std::optional<std::string> dest, bool move = false);
SentTransfer copy_from_client(FilesWindow& window, const FilesSession& session, const std::string& path,
                              std::optional<std::string> dest, bool move = false);

// What became of the pending records given the rows of the current table at `now`.
struct PendingSettled {
  std::vector<PendingTransfer> kept;
  std::vector<PendingTransfer> completed;  // Done: refresh the destination
  std::vector<bool> delete_source;         // per completed record: a move whose file was delivered
};
PendingSettled settle_pending(std::vector<PendingTransfer> pending,
                              const technician::FileTransfersHandle& table,
                              const std::vector<vantoria_core::transfer::TransferRow>& rows,
                              std::chrono::steady_clock::time_point now);
// Settles the pending records of the window against the session's rows and acts on the result.
void complete_pending_transfers(FilesWindow& window, const FilesSession& session,
                                std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace vantoria_app::viewer_files
