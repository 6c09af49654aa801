// Network shares: checking a typed server address, the facts of the mount
// holding a path (file-system type, mounted-from name) and what follows from
// them, discovery of SMB and AFP servers on the local network through a
// browsing tool (avahi-browse on Linux, run by the platform library), the
// process-wide catalogue of found servers, the drive-list rows for them, and
// the process-wide board of connect jobs.
//
// Threads: the discovery threads only call note_browse; the catalogue and the
// job board each have their own mutex, held briefly and never while another
// lock is taken. Server names come from the network and are untrusted: they
// are only ever percent-encoded into an address, never handed to a shell.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsontext.hpp"
#include "core/model.hpp"
#include "core/space.hpp"
#include "core/threads.hpp"

namespace ks_core::network {

// ---- addresses and mount facts ----

// "fileserver" -> "smb://fileserver"; errors "Enter a server address" and
// "Use an smb, afp, or nfs address".
model::Expected<std::string> normalize_share_url(std::string_view typed);

// Whether an smb address names a server but no share ("smb://srv",
// "smb://bob@srv:4445/"). Only shares can be mounted: one of the server's
// is chosen first.
bool names_server_only(std::string_view address);
// The address of the share that a server listing's entry `entry_uri`
// ("smb://srv/docs") names: the server's address as connected to (user and
// port kept, trailing '/' dropped), '/' and the entry's share, still
// escaped. Empty when the entry names no share.
std::string share_on_server(std::string_view server_address, std::string_view entry_uri);

bool is_network_fstype(std::string_view fstype);
// True when `local` is known and false, else is_network_fstype.
bool is_network_volume(std::string_view fstype, std::optional<bool> local);
// "smb", "afp", "nfs" or "http".
std::string scheme_for(std::string_view fstype);
// The host of a mounted-from name ("//user@srv/share" -> "srv"), or empty.
std::string server_name(std::string_view source);
// The share's address ("smb://srv/docs", "smb://srv:4445/docs" when the
// name holds a port), or empty without a server.
std::string share_url(std::string_view fstype, std::string_view source);

struct MountFacts {
  std::string fstype;
  std::string source;
  bool operator==(const MountFacts&) const = default;
};

// Facts of the mount holding `path`, from /proc/mounts. A path inside the
// gvfs FUSE folder gets the facts of the share gvfs mounted there.
MountFacts probe_mount(std::string_view path);
// The same over the given mount-table text.
MountFacts probe_mount_in(std::string_view path, std::string_view table);

struct MountFields {
  std::string source;
  std::string mount_point;
  std::string fstype;
};
// The first three space-separated fields of a mount-table line, all non-empty.
std::optional<MountFields> parse_mount_fields(std::string_view line);
// "\040" -> ' '; the result is lossy UTF-8.
std::string unescape_mount(std::string_view field);
// Bytes up to the first NUL, lossy UTF-8, trimmed.
std::string c_array_to_string(std::span<const char> array);

// Unmounts a kernel mount; the error text is "bad path" or the system's.
model::Expected<void> unmount_path(std::string_view path);

// ---- discovery ----

struct BrowseEvent {
  std::string name;  // service instance name
  std::string kind;  // "smb" or "afp"
  bool removed = false;
  std::string instance;  // interface and protocol the line was seen on
  std::string host;      // resolved host name; empty when not resolved
  std::uint16_t port = 0;
  std::string address;  // the resolved IPv4 address, when the line has a valid one
  bool operator==(const BrowseEvent&) const = default;
};

struct DiscoveredServer {
  std::string name;
  std::string kind;
  std::string url;
  bool operator==(const DiscoveredServer&) const = default;
};

struct ShareCatalog {
  std::vector<DiscoveredServer> servers;  // order first seen, one per name and kind
};

// A catalogue with its lock and the interfaces each server is seen on (a
// server is announced once per interface and protocol; it goes away when the
// last of them is removed).
struct Shares {
  std::mutex mutex;
  ShareCatalog catalog;
  std::map<std::pair<std::string, std::string>, std::set<std::string>> seen;
  std::set<std::pair<std::string, std::string>> by_address;  // url made from an IPv4 address
};

// The process-wide catalogue.
Shares& shares();

// "afp://" or "smb://" + the name percent-encoded (unreserved bytes kept).
std::string bonjour_url(std::string_view kind, std::string_view name);
// The address of a resolved server: scheme + "://" + host (+ ":" + port when
// it is not the service's default), or nothing when the host name holds
// anything but letters, digits, '-' and '.'.
std::optional<std::string> resolved_url(std::string_view kind, std::string_view host,
                                        std::uint16_t port);

// One line of `avahi-browse -p -r -k` output: "+", "-" or "=" events of
// _smb._tcp and _afpovertcp._tcp; anything else gives nothing.
std::optional<BrowseEvent> parse_dns_sd_browse(std::string_view line);
// avahi's label escapes: "\032" -> byte 32, "\." -> '.'; lossy UTF-8.
std::string unescape_avahi(std::string_view label);

void note_browse(const BrowseEvent& event);
void note_browse_in(Shares& target, const BrowseEvent& event);

struct LockedCatalog {
  std::unique_lock<std::mutex> lock;
  ShareCatalog& catalog;
};
LockedCatalog catalog();

// Why one run of the discovery tool failed.
struct ToolFailure {
  bool missing = false;  // the tool is not installed
  std::string text;      // the system's text when starting or reading failed
};
// How one run of the discovery tool ended: it ran, or why it could not.
using ToolRun = model::Expected<void, ToolFailure>;
// Output of the tool as it arrives, in pieces that may end inside a line.
using ToolOutput = std::function<void(std::string_view piece)>;
// Runs the discovery tool once for `service` until it ends or `stop` is
// requested (the tool is then ended), handing its standard output to
// `output`. The system's side lives with the platform.
using BrowseTool = std::function<ToolRun(std::string_view service, const ToolOutput& output,
                                         const std::stop_token& stop)>;

struct BrowseOptions {
  BrowseTool tool;  // empty: taken as a missing tool
  std::chrono::milliseconds restart{2000};
  std::size_t max_runs = 0;  // 0: run until the process ends
  Shares* target = nullptr;  // nullptr: the process-wide catalogue
  // Diagnostics go to standard error, one line each, unless replaced.
  std::function<void(const std::string&)> diag;
  std::function<void(std::chrono::milliseconds)> sleep;  // default: this_thread::sleep_for
};

enum class BrowseEnd { ToolMissing, RunsDone, Stopped };

// Runs the tool for `service` ("_smb._tcp", "_afpovertcp._tcp"), feeding every
// event of its output lines to the catalogue, and starts it again `restart`
// after each run ends. Returns when the tool does not exist, after max_runs
// runs, or once `stop` is requested.
BrowseEnd browse_loop(std::string_view service, const BrowseOptions& options,
                      const std::stop_token& stop = {});
// Starts one thread ("browse-smb" or "browse-afp") running browse_loop until
// it is asked to stop; empty when no thread could be started.
[[nodiscard]] threads::Thread spawn_browser(std::string_view service, BrowseOptions options);
// Both threads over `tool`, when network shares are switched on (none
// otherwise); the owner stops them when the application ends.
[[nodiscard]] std::vector<threads::Thread> spawn_share_browser(const BrowseTool& tool);

// Appends the found servers (sorted by lower-cased name, then kind; a server
// whose address a row already has is skipped) and the "go-connect" row.
void append_share_rows(std::vector<space::VolumeChoice>& rows);
void append_share_rows_from(std::vector<space::VolumeChoice>& rows,
                            std::vector<DiscoveredServer> servers);

// ---- connect jobs ----

struct Job {
  enum class State : std::uint8_t { Pending, Done, Failed, Cancelled };
  State state = State::Pending;
  std::string text;  // the mounted path when done, the message when failed
  bool cancel_requested = false;
};

struct MountStatus {
  std::string phase;  // "pending", "done", "failed", "cancelled"
  std::string path;
  std::string error;
  bool operator==(const MountStatus&) const = default;
};
jsontext::Json to_json(const MountStatus& status);

// Outcomes of connect jobs between the command that opens one, the mount's
// completion on another thread and the polls. Jobs are never removed.
class MountBoard {
 public:
  struct Locked {
    std::unique_lock<std::mutex> lock;
    std::map<std::uint64_t, Job>& jobs;
  };
  Locked jobs();

  std::uint64_t begin();
  bool cancelled(std::uint64_t id);
  void cancel(std::uint64_t id);
  // False (the path dropped) when the job is unknown, cancelled or no longer
  // pending; the caller then unmounts again.
  bool succeed(std::uint64_t id, std::string path);
  void fail(std::uint64_t id, std::string message);
  MountStatus poll(std::uint64_t id);

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, Job> jobs_;
  std::atomic<std::uint64_t> counter_{0};
};

// The process-wide board.
MountBoard& mount_jobs();

}  // namespace ks_core::network
