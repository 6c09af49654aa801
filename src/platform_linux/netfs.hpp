// Mounting network shares through GIO/gvfs for the connect jobs of the
// connect-job board. A job's mount runs in the background with a
// GCancellable of its own; its completion writes the outcome to the board,
// unmounting again a share that arrived after the job was cancelled.
//
// An smb address that names a server but no share is no mount of its own:
// the job lists the server's shares first and mounts its only one, or the
// one the user picks in the share chooser (a GTK dialog; without a display
// nobody can pick, and the job fails saying to add the share's name).
//
// While a job waits on the user (a password dialog or the share chooser is
// open), the mounter tells whoever listens, so that the time the user takes
// is not held against the server.
//
// The system side sits behind MountBackend so the job logic runs against a
// fake in tests. start/cancel run on the main thread; completions may arrive
// on any thread. The table of pending mounts has its own lock, never held
// while the backend or the board is called.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/model.hpp"
#include "core/network.hpp"

namespace ks_platform_linux::netfs {

struct MountOutcome {
  enum class Status : std::uint8_t { Mounted, Cancelled, Failed };
  Status status = Status::Failed;
  std::optional<std::string> path;  // Mounted: the share's local folder, when it has one
  bool fresh = true;                // Mounted: false when the share was mounted already
  std::string error;                // Failed: the message for the user
};

// One share on a server: its name as the server shows it, and the address
// that mounts it.
struct Share {
  std::string name;
  std::string address;
};

class MountBackend {
 public:
  using Done = std::function<void(MountOutcome)>;
  // The shares, or the outcome that ends the job (Cancelled or Failed).
  using Listed = std::function<void(ks_core::model::Expected<std::vector<Share>, MountOutcome>)>;
  // The index of the name the user picked, or nothing when they declined.
  using Chosen = std::function<void(std::optional<std::size_t>)>;
  // Told true when a mount shows the user a question of its own (a password
  // dialog) and false when that closes; on the main thread.
  using Asking = std::function<void(bool open)>;
  virtual ~MountBackend() = default;
  // Starts mounting `address`. Either fails at once with an error text (and
  // never calls `done`), or succeeds and calls `done` exactly once, later,
  // from any thread. `cancel` stays valid until `done` has run; a question
  // still open then has been told closed before `done` runs.
  virtual ks_core::model::Expected<void> start(const std::string& address, GCancellable* cancel,
                                               Asking asking, Done done) = 0;
  // Starts unmounting the share mounted at `path`; an error text when it
  // cannot start.
  virtual ks_core::model::Expected<void> unmount(const std::string& path) = 0;
  // Lists the shares of the server at `address` (one that names_server_only
  // holds for), in the server's order. Calls `done` exactly once, on the
  // main thread (possibly inside this call). `cancel` stays valid until then.
  // `asking` as for start.
  virtual void list_shares(const std::string& address, GCancellable* cancel, Asking asking,
                           Listed done) = 0;
  // Asks the user which of `names` on `server` to open. False (and `done`
  // is never called) when nobody can be asked; else `done` runs exactly
  // once, later, on the main thread; `cancel` firing closes the question
  // with nothing picked. Called on the main thread.
  virtual bool ask_share(const std::string& server, const std::vector<std::string>& names,
                         GCancellable* cancel, Chosen done) = 0;
};

// The GIO backend: g_file_mount_enclosing_volume with a GtkMountOperation
// when GTK has a display (so passwords can be asked), g_mount_unmount_with_operation;
// a server's shares are the mountable entries of its browse location, asked
// for in a GTK dialog of the process's own.
MountBackend& gio_backend();

// Texts of a job on an address that names a server but no share.
inline constexpr const char* kSeveralShares =
    "Could not connect (The server has several shares; add the share's name to the address)";
inline constexpr const char* kNoShares = "Could not connect (The server has no shares to open)";

class Mounter {
 public:
  // Told (job, true) when a question for `job` opens and (job, false) when
  // it closes; on the main thread.
  using Questions = std::function<void(std::uint64_t job, bool open)>;

  Mounter(MountBackend& backend, ks_core::network::MountBoard& board)
      : backend_(backend), board_(board) {}
  Mounter(const Mounter&) = delete;
  Mounter& operator=(const Mounter&) = delete;

  // Set once before the first job starts.
  void on_question(Questions told) { told_ = std::move(told); }

  // "Enter a server address" when `address` is not a URI with a scheme; the
  // backend's text when it cannot start. Nothing is left pending on failure.
  ks_core::model::Expected<void> start_netfs_mount(std::uint64_t job, const std::string& address);
  // Asks the pending mount of `job` to stop; a job without one is ignored.
  void cancel_netfs_mount(std::uint64_t job);
  // Writes the outcome to the board (see the header comment).
  void finish_mount(std::uint64_t job, const MountOutcome& outcome);
  // Whether `job` has a mount in flight.
  bool pending(std::uint64_t job);

 private:
  // Drops the table's entry of `job` (when it is still `cancel`) and the
  // backend's reference.
  void forget(std::uint64_t job, GCancellable* cancel);
  // Starts mounting `address` for the job; the backend's text when it
  // cannot start (the entry is then the caller's to drop).
  ks_core::model::Expected<void> mount(std::uint64_t job, GCancellable* cancel,
                                       const std::string& address);
  // Writes `outcome` to the board and drops the entry.
  void end(std::uint64_t job, GCancellable* cancel, const MountOutcome& outcome);
  // After the listing of a server: mounts its only share, asks which one,
  // or ends the job.
  void choose(std::uint64_t job, GCancellable* cancel, const std::string& server,
              ks_core::model::Expected<std::vector<Share>, MountOutcome> listed);
  void mount_chosen(std::uint64_t job, GCancellable* cancel, const std::string& address);
  // What the backend calls when a question of `job` opens or closes.
  MountBackend::Asking asking(std::uint64_t job);

  MountBackend& backend_;
  Questions told_;
  ks_core::network::MountBoard& board_;
  std::mutex mutex_;
  std::map<std::uint64_t, GCancellable*> requests_;  // each holds one reference
};

// The process-wide mounter over gio_backend() and ks_core::network::mount_jobs().
Mounter& mounter();
ks_core::model::Expected<void> start_netfs_mount(std::uint64_t job, const std::string& address);
void cancel_netfs_mount(std::uint64_t job);

// Starts unmounting the share whose mount root is `path`: "bad path" for a
// path holding NUL, an error text when no mount has its root there.
ks_core::model::Expected<void> unmount_path(const std::string& path);

// Whether the folder's file system is local; nothing when that is unknown.
std::optional<bool> volume_is_local(const std::string& path);

}  // namespace ks_platform_linux::netfs
