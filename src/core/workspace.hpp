// The two-panel model everything else serves. A `Panel` is one side of the
// window (folder, listed rows, cursor, selection totals, sort, name filter,
// quick-search state, tabs, history); a `Workspace` owns the left and right
// panels, the recent folders, the folder-size counts and the running
// transfer, and numbers the snapshots it hands out.
//
// Threads: the Workspace has no lock of its own. Its owner serialises every
// call (the application keeps it behind one mutex); all operations here,
// including the folder reads of a new listing, run with that lock held. The
// snapshot counter is the one atomic field, so snapshots built by different
// threads under the lock are still numbered strictly upwards.
//
// Paths are byte strings (Linux names need not be UTF-8) and are compared
// component by component. Everything a view carries to the interface is the
// lossy UTF-8 text form, so two rows may show the same text; the interface
// names a row by its text and, where it can, by its shown-row index in the
// listing it drew, and a text that several rows show names none of them
// without that index (`ops::named_row`). What the workspace remembers of a
// row itself (the cursor across a re-listing, a tab's focus, counted
// folders) is its disk name, which is unique in its folder.
//
// The job half of the Workspace lives in two files: the folder-size counts in
// workspace_counts.cpp; the transfer, importing dropped paths and the two
// pump threads in workspace_jobs.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dirsize.hpp"
#include "core/model.hpp"
#include "core/ops_io.hpp"
#include "core/platform.hpp"
#include "core/threads.hpp"
#include "core/transfer.hpp"
#include "core/views.hpp"

namespace ks_core::workspace {

using model::Column;
using model::CoreError;
using model::EnterOutcome;
using model::Entry;
using model::PanelView;
using model::Result;
using model::Side;
using model::Snapshot;
using model::SortSpec;
using model::Status;

inline constexpr std::string_view kBrokenText = "That folder is not available";

// next(g) = g + 1, except that the step after the largest value is 1: a
// generation is never 0.
constexpr std::uint32_t next_gen(std::uint32_t gen) { return gen == UINT32_MAX ? 1 : gen + 1; }

struct Tab {
  std::string path;
  std::optional<std::string> focus;  // disk name of the row to put the cursor on when shown again
  SortSpec order;
};

struct Panel {
  std::string path;
  std::vector<Entry> entries;  // sort order, ".." first when the folder has a parent
  std::string qs_text;         // empty: quick search closed
  std::vector<Tab> tabs;
  std::string error;                 // shown instead of a listing; empty when the listing is good
  std::vector<std::string> back;     // most recent last
  std::vector<std::string> forward;  // most recent last
  std::string name_filter;           // trimmed; empty: no filter
  model::Layout layout = model::Layout::Full;
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
  // The file system the two figures above were read from (its device
  // number); nothing when they could not be read.
  std::optional<std::uint64_t> space_device;
  std::uint64_t files_bytes = 0;
  std::uint64_t selected_bytes = 0;
  std::size_t active_tab = 0;
  std::uint32_t gen = 1;
  std::uint32_t cursor = 0;  // position in `entries`; may lie past the end, readers clamp
  std::uint32_t file_count = 0;
  std::uint32_t dir_count = 0;
  std::uint32_t selected_count = 0;
  std::uint32_t selected_files = 0;
  std::uint32_t selected_dirs = 0;
  std::uint32_t count_skipped = 0;  // folders the running counts could not read
  SortSpec order;
  bool qs_miss = false;
  bool counting = false;  // a folder-size count of this panel runs

  // A good listing: cursor on the row whose disk name is `focus` (else row
  // 0), one tab, layout "full", generation next(prev_gen), volume space read
  // afresh.
  static Panel from_listed(std::string path, SortSpec order, std::vector<Entry> rows,
                           std::optional<std::string> focus, std::uint32_t prev_gen);
  // A folder that could not be listed: only a ".." row (when the folder has
  // a parent), the error text kBrokenText and no tabs. The path is named as
  // `load` names it.
  static Panel broken(std::string path, SortSpec order, std::uint32_t prev_gen);

  // Writes the folder, the sort and the name under the cursor into the active
  // tab (creating the first tab when there is none).
  void sync_tab();
  // Recomputes the counts and byte sums of all rows and of the selection.
  void recount();
  PanelView view(Side side) const;

  // Quick search on this panel's rows. None of these changes the rows, the
  // selection or the generation.
  // A key that types no character changes nothing; a refused one only sets
  // the miss flag. `given` is the character the keyboard layout gave the key
  // (empty for none), see qs::typed_char.
  void qs_type(std::string_view code, bool shift, std::string_view given = {});
  // Shortens the text (closing quick search when it empties, cursor kept).
  void qs_backspace();
  // Steps `dir` matches; nothing while quick search is closed.
  void qs_step(std::int32_t dir);
  void qs_close();

  // The cursor limited to the last row (0 for an empty panel).
  std::uint32_t clamped_cursor() const;
  // The row under the cursor when the cursor lies inside the rows.
  const Entry* cursor_row() const;
  // Puts the cursor on the row whose disk name is `disk_name`; leaves it
  // where it is when there is none.
  void focus_disk_name(std::string_view disk_name);
};

// Whether a row shows under a name filter ("" and ".." always pass; a filter
// without '*' or '?' matches names that contain it, in any letter case).
bool passes_filter(const Entry& row, std::string_view filter);
// Row positions of the shown rows, in row order.
// (size_t so a row window can be cut from them without a copy).
std::vector<std::size_t> shown_positions(const Panel& panel);
// Number of shown rows, without building the position list.
std::uint32_t shown_count(const Panel& panel);
// The row position of the `index`-th shown row, or NotFound.
Result<std::uint32_t> map_display(const Panel& panel, std::uint32_t index);
// The row position the interface pointed at: the shown row `index` of the
// listing generation `gen`, when that is the panel's current one and the row
// exists; nothing otherwise (a position in an older listing may now hold
// another row).
std::optional<std::size_t> pointed_row(const Panel& panel, std::optional<std::uint32_t> index,
                                       std::uint32_t gen);
// Copies of the shown rows for a row window when the panel has a name filter.
// Without a filter, callers use `Panel::entries` directly (no copy).
std::vector<Entry> filtered_rows(const Panel& panel);

// The last component as text, or the whole path ("/" gives "/").
std::string title_of(std::string_view path);
// A folder typed by the user: trimmed, trailing "/" removed ("/" when nothing
// is left), relative text joined to `base`.
std::string folder_from(std::string_view base, std::string_view typed);
// $HOME when it names an existing folder, else "/".
std::string starting_folder();
// The topmost folder on the same device as `path` ("/" for the system volume).
std::string volume_root_of(const std::string& path);
// ReadOnly(name) when the folder cannot be written; NotFound for a path with NUL.
Status writable(const std::string& folder);
// The tab folders as text and the active tab position.
std::pair<std::vector<std::string>, std::uint32_t> dump_side(const Panel& panel);

// The saved tab set of both sides: the whole content of "tabs.json".
struct TabDump {
  std::vector<std::string> left;
  std::uint32_t left_index = 0;
  std::vector<std::string> right;
  std::uint32_t right_index = 0;
  bool operator==(const TabDump&) const = default;
};
void to_json(nlohmann::ordered_json& j, const TabDump& dump);
// Compact JSON, keys "left", "left_index", "right", "right_index".
std::string tab_dump_json(const TabDump& dump);

struct ItemInfo {
  std::string name;
  std::string path;
  std::string kind;  // "Folder", "Link" or "File"
  std::uint64_t size = model::SIZE_UNKNOWN;
  bool size_known = false;
  std::int64_t mtime_ms = 0;
};
void to_json(nlohmann::ordered_json& j, const ItemInfo& info);
std::string to_json_text(const ItemInfo& info);

// What the viewer is given to show: a folder (whose size it counts), a picture,
// a PDF, text, or a hex dump of a file that is not text.
enum class ViewKind : std::uint8_t { Folder, Image, Pdf, Text, Hex };
inline constexpr std::string_view VIEW_KIND_TEXT_LIST[] = {"folder", "image", "pdf", "text", "hex"};
inline constexpr enum_texts::EnumTexts VIEW_KIND_TEXTS{"ViewKind", VIEW_KIND_TEXT_LIST};
std::string_view view_kind_text(ViewKind kind);

// Written with "folder" (true for a folder) first and the kind as its text.
struct ViewOutcome {
  std::string name;
  std::string path;
  std::uint64_t size = 0;
  std::string encoding;
  std::string text;
  ViewKind kind = ViewKind::Text;
  Snapshot snapshot;
};
void to_json(nlohmann::ordered_json& j, const ViewOutcome& outcome);
std::string to_json_text(const ViewOutcome& outcome);

// What the view command captures before reading a file: one snapshot and the
// entry's name, path text and size; `file` builds the answer for a payload.
struct ViewCapture {
  Snapshot snapshot;
  std::string name;
  std::string path;
  std::uint64_t size = 0;
  ViewOutcome file(ViewKind kind, std::string encoding, std::string text) const;
};

// One open tab offered by the command palette.
struct OpenTab {
  std::string path;
  std::uint32_t index = 0;
  Side side = Side::Left;
};

// One running folder-size count.
struct ActiveCount {
  std::string path;             // panel folder the count was started in
  dirsize::CountHandle handle;  // folder names, shared progress, cancel flag
  std::uint64_t id = 0;
  // What the last paint saw; the maximum so the first paint is a change.
  std::uint64_t last_bytes = UINT64_MAX;
  std::uint64_t last_rows = UINT64_MAX;
  std::uint32_t last_unreadable = UINT32_MAX;
  Side side = Side::Left;
};

// The running background copy or move. The handle type belongs to the
// transfer code; only the job code looks inside it.
struct ActiveXfer {
  std::string last_phase;  // empty when stored
  std::shared_ptr<transfer::XferHandle> handle;
  std::uint32_t last_done = UINT32_MAX;
};

// Reads a folder into a new panel: hidden rows dropped unless `show_hidden`
// (the ".." row always stays), generation next(prev_gen). The folder read and
// shown is `path` as the shell's `cd` names it (`paths::lexical_normal`: no
// "." or ".." components, no trailing "/").
Result<Panel> load(platform::DirectorySource& source, const std::string& path, SortSpec order,
                   std::optional<std::string> focus, std::uint32_t prev_gen, bool show_hidden);

// One folder to read for a panel: `load`'s arguments.
struct LoadRequest {
  std::string path;
  SortSpec order;
  std::optional<std::string> focus;
  std::uint32_t prev_gen = 0;
  bool show_hidden = false;
};

// `load` with its arguments taken from `request`.
Result<Panel> load(platform::DirectorySource& source, const LoadRequest& request);

// Two folders read for the two panels at once: on two threads, or once when
// both name the same folder read the same way (each panel then gets its own
// copy of the rows, its own path text and its own generation).
std::pair<Result<Panel>, Result<Panel>> load_both(platform::DirectorySource& source,
                                                  const LoadRequest& left,
                                                  const LoadRequest& right);

// Rung whenever a folder-size count or a transfer is stored, so that a pump
// with nothing to do waits for work instead of waking every 40 ms.
class JobBell {
 public:
  // How often it has been rung.
  std::uint64_t rung() const;
  void ring();
  // Returns once it has been rung more than `seen` times, or a stop is
  // requested.
  void wait_past(std::uint64_t seen, const std::stop_token& stop);

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::uint64_t rung_ = 0;
};

// Which counts a paint looks at, and what it answers.
enum class Repaint { IfMoved, Always };
enum class Painted { Nothing, Changed };

// A counter that can move with its owner (the Workspace is movable, its
// counter is read atomically).
struct SeqCounter {
  std::atomic<std::uint64_t> value{0};
  SeqCounter() = default;
  SeqCounter(SeqCounter&& other) noexcept : value(other.value.load()) {}
  SeqCounter& operator=(SeqCounter&& other) noexcept {
    value.store(other.value.load());
    return *this;
  }
};

struct Workspace {
  Panel left;
  Panel right;
  std::vector<ActiveCount> counts;  // oldest first
  std::vector<std::string> recent;  // newest first, at most 5, no two equal
  std::optional<ActiveXfer> xfer;
  // The most recent transfer, kept after the pump dropped it: its outcome
  // answers the phase command until the next start, and the next transfer
  // waits for its thread to end.
  std::shared_ptr<transfer::XferHandle> last_xfer;
  // Every transfer started whose thread may still be at work, oldest first.
  std::vector<std::shared_ptr<transfer::XferHandle>> unended_xfers;
  std::uint64_t next_count_id = 0;
  mutable SeqCounter seq;
  Side active = Side::Left;
  bool show_hidden = false;
  bool record_history = true;
  std::shared_ptr<platform::DirectorySource> source;
  std::shared_ptr<JobBell> jobs_bell = std::make_shared<JobBell>();
  // Called (with the caller's lock held) when a panel starts showing another
  // folder; the shell wakes the directory watcher with it.
  std::function<void()> on_new_folder;

  static constexpr std::size_t kRecentMax = 5;

  // Lists both start folders in name order, at once (once when they are the
  // same folder); fails with the left side's error, else the right side's.
  static Result<Workspace> create(std::shared_ptr<platform::DirectorySource> source,
                                  const std::string& left_folder, const std::string& right_folder);

  Panel& panel(Side side) { return side == Side::Left ? left : right; }
  const Panel& panel(Side side) const { return side == Side::Left ? left : right; }

  // Both views and the next sequence number.
  Snapshot snapshot() const;

  // Installs a freshly loaded panel, carrying over history, tabs, layout and,
  // for a re-read of the same folder, selection, counted folder sizes and the
  // name filter; stops counts whose folders are no longer shown. The other
  // panel takes the free and total space just read when it shows a folder
  // on the same file system, so the two never show two figures for one.
  void replace_listing(Side side, Panel fresh);
  void share_space(Side side);

  Result<Snapshot> open(Side side, const std::string& path);
  Result<Snapshot> reload(Side side);
  // `reload` without building a snapshot (for callers that drop it).
  Status relist(Side side);
  Result<Snapshot> up(Side side, std::uint32_t gen);
  // One step back (forward = false) or forward through the history; an empty
  // list answers a snapshot and changes nothing; a failed listing restores
  // both lists.
  Result<Snapshot> history(Side side, bool forward);

  Result<Snapshot> show_tab(Side side, std::size_t index);
  // A copy of the active tab inserted after it and made active (no listing).
  Snapshot new_tab(Side side);
  // Io "The last tab stays open" with one tab; NotFound beyond the tabs.
  Result<Snapshot> close_tab(Side side, std::size_t index);
  // Steps `dir` tabs, wrapping both ways; fewer than two tabs change nothing.
  Snapshot cycle_tab(Side side, std::int32_t dir);
  void restore_side(Side side, const std::vector<std::string>& paths, std::uint32_t active_pos);
  Snapshot restore_tabs(const TabDump& dump);
  TabDump dump_tabs() const;
  std::vector<OpenTab> open_tabs() const;

  Snapshot restore_sort(Side side, SortSpec order);
  // Puts the cursor on the row the interface names (`ops::named_row`, with
  // the shown row `index` of listing `gen` when given); the cursor stays
  // where it is when no row, or several, show the name. No generation is
  // checked.
  Snapshot set_cursor(Side side, std::string_view name,
                      std::optional<std::uint32_t> index = std::nullopt, std::uint32_t gen = 0);
  Snapshot set_layout(Side side, model::Layout layout);
  void note_recent(const std::string& path);

  Result<std::optional<Snapshot>> reload_dirs(const std::vector<std::string>& dirs);
  Status reload_peer(const std::string& dir, Side side);
  std::vector<std::string> visible_dirs() const;

  // The item information of the named row; a different generation is
  // accepted while a row shows the name (StaleGen once none does), but then
  // `index` no longer tells look-alike rows apart.
  Result<ItemInfo> info_named(Side side, std::uint32_t gen, std::string_view name,
                              std::optional<std::uint32_t> index = std::nullopt) const;
  EnterOutcome file_outcome(const std::string& path, std::string name) const;

  // --- One named entry (workspace_entries.cpp) ---
  // The entry the interface names by its text (`ops::named_row`, with the
  // shown row `index` of listing `gen` when given); never "..", nor for "".
  Result<const Entry*> named_entry(Side side, std::uint32_t gen, std::string_view name,
                                   std::optional<std::uint32_t> index = std::nullopt) const;
  // Renames the entry `name` to `new_name` without replacing anything. The
  // new name is checked first (Io "Choose a different name", reported even
  // with a stale generation), then the generation, then the entry (NotFound);
  // the typed name becomes bytes by `ops::typed_disk_name`; Io "<path>
  // already exists" when something is at the new path. The panel is listed
  // again with the cursor on the renamed row, the other panel too when it
  // shows the same folder (its failure is dropped).
  Result<Snapshot> rename_entry(Side side, std::uint32_t gen, std::string_view name,
                                const std::string& new_name,
                                std::optional<std::uint32_t> index = std::nullopt);
  // Makes the folder `name` in the panel's folder: the name is checked, then
  // the generation; Io "That name already exists" when anything is there.
  // The panel is listed again with the cursor on it, then the other panel
  // when it shows the same folder, whose failure is the answer.
  Result<Snapshot> make_folder(Side side, std::uint32_t gen, const std::string& name);
  // The viewer's answer for the entry `name` (generation checked): a folder,
  // or a link whose final target is one, starts its size count and answers
  // kind "folder"; a file answers by its extension an image or PDF in Base64
  // (empty text when larger than 8 MiB or unreadable), else UTF-8 text, else
  // a hex dump. The file is read under the caller's lock.
  Result<ViewOutcome> view_entry(Side side, std::uint32_t gen, std::string_view name,
                                 std::optional<std::uint32_t> index = std::nullopt);
  // The path and name of the entry to open in an editor (generation checked):
  // Io "Choose a file" for a folder or a link whose final target is one.
  Result<std::pair<std::string, std::string>> edit_target(
      Side side, std::uint32_t gen, std::string_view name,
      std::optional<std::uint32_t> index = std::nullopt) const;

  // --- Folder-size counts (workspace_counts.cpp) ---
  void start_count(Side side, std::vector<dirsize::CountItem> items);
  // Copies the counts' progress into the panels' rows: every count with
  // `Always`, else only those whose progress moved or that ended. Halts a
  // count whose folder the panel no longer shows, takes out the ended ones
  // and brings each panel's `counting` flag in line; answers whether any of
  // that changed what the panels show.
  [[nodiscard]] Painted paint_count(Repaint repaint);
  void halt_job(std::uint64_t id);
  void halt_if_current(Side side, const std::string& name);

  // --- Jobs (workspace_jobs.cpp) ---
  Result<std::vector<transfer::PlannedItem>> plan_transfer(
      Side side, std::uint32_t gen, const std::string& dest, const std::string& name,
      std::optional<std::uint32_t> index = std::nullopt,
      transfer::Taken taken = transfer::Taken::Reached);
  std::optional<transfer::XferTick> poll_transfer();
  // Cancels the held transfer and stores a new one, whose worker begins only
  // after the previous worker's thread has ended. Folders it replaces go to
  // `trash` where their file system has one; `io` is its file-system seam
  // (null: the system's).
  void start_transfer(std::vector<transfer::XferItem> items, ops::Move move, ops::Preserve preserve,
                      std::shared_ptr<platform::Trash> trash = nullptr, ops::FileIo* io = nullptr);
  // The held transfer's phase and error, else the last one's, else "idle".
  transfer::XferStatus transfer_status() const;
  // Cancels every transfer whose thread may still be at work, and answers
  // them (oldest first) for the exit to wait on.
  std::vector<std::shared_ptr<transfer::XferHandle>> cancel_transfers();
  // Copies the items into the panel's folder as one run of commits (`io`:
  // the file-system seam, for tests).
  Result<Snapshot> import_paths(Side side, std::uint32_t gen, const std::vector<std::string>& paths,
                                ops::FileIo* io = nullptr);
};

// The pump threads: every 40 ms run the first callback and hand what it
// answers to the second (job code), until their owner asks them to stop
// (the answer joins on destruction; empty when no thread could be started:
// that pump is then missing). `wait_for_work`, when given, runs before each
// 40 ms sleep and blocks while there is nothing to pump, or until the stop
// request (the shell waits on the workspace's `jobs_bell` there).
[[nodiscard]] threads::Thread spawn_count_pump(
    std::function<std::optional<Snapshot>()> paint, std::function<void(Snapshot)> emit,
    std::function<void(const std::stop_token&)> wait_for_work = {});
[[nodiscard]] threads::Thread spawn_xfer_pump(
    std::function<std::optional<transfer::XferTick>()> poll,
    std::function<void(transfer::XferTick)> emit,
    std::function<void(const std::stop_token&)> wait_for_work = {});

}  // namespace ks_core::workspace
