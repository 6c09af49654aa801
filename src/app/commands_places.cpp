// Places, network shares, the hotlist, the command palette, the interface
// preferences and find.
#include <dirent.h>
#include <sys/stat.h>

#include <thread>

#include "app/app.hpp"
#include "app/model.hpp"
#include "core/features.hpp"
#include "core/find.hpp"
#include "core/hotlist.hpp"
#include "core/network.hpp"
#include "core/palette.hpp"
#include "core/paths.hpp"
#include "core/prefs.hpp"
#include "core/space.hpp"
#include "core/text.hpp"
#include "core/trim.hpp"
#include "platform_linux/netfs.hpp"

namespace ks_app {

namespace {

using args::Args;
using ks_core::model::CoreError;
using ks_core::model::Side;
using ks_core::workspace::Workspace;
namespace model = ks_core::model;

// The failure carries the text that display() spells for the error, so it can be returned as it is
// from any handler that yields a WorkResult.
std::unexpected<std::string> err(const CoreError& e) { return std::unexpected(e.display()); }

// stat follows symbolic links, so a link to a folder counts as a folder. A path that is missing or
// cannot be examined gives false, not an error.
bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty list gives an empty JSON array, never null.
Value hot_items(const std::vector<ks_core::hotlist::HotItem>& items) {
  Value out = Value::array();
  for (const auto& item : items) out.push_back(ks_core::hotlist::to_json(item, true));
  return out;
}

}  // namespace

// Three independent groups, the hotlist, the preferences and the search, each behind its own
// mutex. No handler holds two of these locks at once, so they have no locking order to keep; a
// handler that needed two would introduce one. The path strings are set before the handlers are
// registered and only read afterwards, so they can be read without a lock.
struct PlacesState {
  std::mutex hot_mu;
  std::string hot_path;
  ks_core::hotlist::Hotlist hot;
  std::mutex prefs_mu;
  std::string prefs_path;
  ks_core::prefs::UiPrefs prefs;
  std::mutex find_mu;
  // Empty until the first find_start. From then on it holds the latest search, even a finished or
  // cancelled one, because no handler resets it.
  std::optional<ks_core::find::FindHandle> find;
};

// Loads the saved state first and registers the handlers after it, so no handler sees a
// half-filled PlacesState. The handlers keep plain references to that state and to the AppState,
// not shared ownership, so both objects must stay alive as long as a handler can run.
void App::wire_places() {
  places_ = std::make_shared<PlacesState>();
  PlacesState& ps = *places_;
  ps.hot_path = shell_.paths().hotlist;
  ps.hot = ks_core::hotlist::Hotlist::load(ps.hot_path);
  ps.prefs_path = shell_.paths().prefs;
  // Loaded preferences go through normalized() just as those from set_ui_prefs do, so the ones in
  // memory are in normalized form from either source.
  ps.prefs = ks_core::prefs::UiPrefs::normalized(ks_core::prefs::UiPrefs::load(ps.prefs_path));

  Dispatcher& d = dispatcher_;
  AppState& st = *state_;
  // The shared failure for a side that parse_side rejects. Handlers capture it and side_of by copy
  // because both are locals that are gone once this method returns.
  const auto not_found = std::unexpected(std::string("NotFound"));
  auto side_of = [](const Args& a) { return model::parse_side(a.str("side")); };

  d.on("volumes", [](const Args&) -> WorkResult {
    Value out = Value::array();
    for (const auto& row : ks_core::space::list_volumes())
      out.push_back(ks_core::space::to_json(row));
    return out;
  });
  d.on("features", [](const Args&) -> WorkResult {
    Value v = Value::object();
    v["network_shares"] = ks_core::features::network_shares_enabled();
    return v;
  });
  d.on("network_connect", [](const Args& a) -> WorkResult {
    if (!ks_core::features::network_shares_enabled())
      return std::unexpected(std::string("Network shares are disabled"));
    auto address = ks_core::network::normalize_share_url(a.str("url"));
    // A bad address is turned down before begin(), so it leaves no job behind on the board.
    if (!address) return std::unexpected(address.error());
    auto& board = ks_core::network::mount_jobs();
    // The job is opened first because the mount needs its id to start. The same id is what
    // network_poll and network_cancel expect back.
    const std::uint64_t id = board.begin();
    // A mount that fails to start is recorded on the job and the call still succeeds with an id,
    // so the page learns of the failure through network_poll.
    if (auto failed = ks_platform_linux::netfs::start_netfs_mount(id, *address))
      board.fail(id, *failed);
    Value v = Value::object();
    v["id"] = id;
    return v;
  });
  d.on("network_poll", [](const Args& a) -> WorkResult {
    if (!ks_core::features::network_shares_enabled()) {
      // With shares disabled a poll answers a cancelled status in the usual shape, not a failure,
      // so the caller needs no separate path.
      return Value(ks_core::network::to_json(ks_core::network::MountStatus{"cancelled", "", ""}));
    }
    return Value(ks_core::network::to_json(ks_core::network::mount_jobs().poll(a.u64("id"))));
  });
  d.on("network_cancel", [](const Args& a) -> WorkResult {
    if (ks_core::features::network_shares_enabled()) {
      ks_platform_linux::netfs::cancel_netfs_mount(a.u64("id"));
      ks_core::network::mount_jobs().cancel(a.u64("id"));
    }
    return nullptr;
  });
  d.on("network_eject", [](const Args& a) -> WorkResult {
    if (!ks_core::features::network_shares_enabled())
      return std::unexpected(std::string("Network shares are disabled"));
    const std::string& id = a.str("id");
    const auto refused = std::unexpected(std::string("Not a network volume"));
    // These ids are refused before any volume is looked up, with the same text as an unknown
    // volume.
    if (id.empty() || id == "go-connect" || id.starts_with("srv:")) return refused;
    auto folder = ks_core::space::volume_folder(id, ks_core::space::mounted_volumes());
    if (!folder) return refused;
    auto facts = ks_core::network::probe_mount(*folder);
    // The file system type of the mounted folder decides, not the id the page sent. Without this
    // check the command would unmount a local disk too.
    if (!ks_core::network::is_network_fstype(facts.fstype)) return refused;
    if (auto failed = ks_core::network::unmount_path(*folder)) return std::unexpected(*failed);
    return nullptr;
  });
  // Listing the folder once is what asks for access where a system gates it.
  d.on_async("request_place", [](const Args& a, Done done) {
    const std::string& which = a.str("which");
    if (which != "desktop" && which != "documents" && which != "downloads") {
      return done(Reply{false, "Unknown folder"});
    }
    // Opening a folder can block, so it runs on its own thread and the answer arrives through
    // done. The thread is detached, so it takes copies of the name and the callback and touches
    // nothing that belongs to the call.
    std::thread([which, done] {
      // Without a known home folder the lookup starts at the root, so "desktop" tries /Desktop.
      std::string home = ks_core::space::home_dir().value_or("/");
      std::string name = which == "desktop"     ? "Desktop"
                         : which == "documents" ? "Documents"
                                                : "Downloads";
      DIR* dir = ::opendir(ks_core::paths::join(home, name).c_str());
      if (dir) ::closedir(dir);
      // The reply counts as a success either way; whether the folder could be opened is told by
      // its text.
      done(Reply{true, dir ? "true" : "false"});
    }).detach();
  });

  d.on("hotlist_list", [&ps](const Args&) -> WorkResult {
    std::lock_guard lock(ps.hot_mu);
    return hot_items(ps.hot.view());
  });
  d.on("hotlist_defaults", [](const Args&) -> WorkResult {
    return hot_items(ks_core::hotlist::Hotlist::defaults().items);
  });
  d.on("hotlist_add", [&st, &ps, not_found, side_of](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    // Bytes that are not valid UTF-8 are replaced here, so for such a folder the stored and
    // answered path differs from the real one on disk. The panel is read before hot_mu is taken,
    // which keeps the workspace call outside that lock.
    std::string path =
        st.with([&](Workspace& w) { return ks_core::text::lossy_utf8(w.panel(*side).path); });
    std::lock_guard lock(ps.hot_mu);
    std::string status = ps.hot.add_named(a.opt_str("name").value_or(""), path);
    if (auto saved = ps.hot.save(ps.hot_path); !saved) {
      return std::unexpected(ks_core::hotlist::save_error_text(saved.error()));
    }
    Value v = Value::object();
    v["path"] = path;
    v["status"] = status;
    return v;
  });
  d.on("hotlist_save", [&ps](const Args& a) -> WorkResult {
    // The items are converted before the lock is taken and before the list changes, so an invalid
    // record leaves the current hotlist as it was.
    auto items = ks_core::hotlist::items_from_json(a.record("items"));
    if (!items) return std::unexpected(std::string("Io: The hotlist items are not valid"));
    std::lock_guard lock(ps.hot_mu);
    ps.hot.items = std::move(*items);
    if (auto saved = ps.hot.save(ps.hot_path); !saved) {
      return std::unexpected(ks_core::hotlist::save_error_text(saved.error()));
    }
    return nullptr;
  });
  d.on("hotlist_remove", [&ps](const Args& a) -> WorkResult {
    std::lock_guard lock(ps.hot_mu);
    ps.hot.remove_path(a.str("path"));
    (void)ps.hot.save(ps.hot_path);
    return nullptr;
  });
  d.on("hotlist_open", [this, &st, not_found, side_of](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    // Checked before the workspace is touched, so an entry whose folder is gone leaves the panel
    // where it is.
    if (!is_folder(a.str("path"))) return std::unexpected(std::string("Folder not available"));
    auto r = st.with([&](Workspace& w) { return w.open(*side, a.str("path")); });
    if (!r) return err(r.error());
    persist_tabs();
    return Value(*r);
  });
  d.on("find_goto", [this, &st, not_found, side_of](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    const std::string& hit = a.str("path");
    // A hit of /home/a/x.txt opens /home/a and puts the cursor on x.txt. A hit without a parent
    // falls back to the root.
    auto folder = ks_core::paths::parent(hit).value_or("/");
    auto name = ks_core::paths::file_name(hit).value_or("");
    // Both steps run in one with() call, and the cursor is set second because the name must be
    // looked for in the newly opened folder. If opening fails, the cursor step is skipped and that
    // error is answered.
    auto r = st.with([&](Workspace& w) -> model::Result<model::Snapshot> {
      auto s = w.open(*side, folder);
      if (!s) return s;
      return w.set_cursor(*side, name);
    });
    if (!r) return err(r.error());
    persist_tabs();
    return Value(*r);
  });
  d.on("palette_sources", [&st, &ps](const Args&) -> WorkResult {
    std::vector<ks_core::hotlist::HotItem> hot;
    {
      std::lock_guard lock(ps.hot_mu);
      // The view is copied so the lock can be dropped before the volumes are listed, and other
      // hotlist commands need not wait for that.
      hot = ps.hot.view();
    }
    auto [recent, tabs] = st.with([](Workspace& w) {
      std::vector<ks_core::palette::PaletteTab> tabs;
      for (const auto& t : w.open_tabs()) tabs.push_back({t.path, t.side});
      // The pair holds copies of the recent list and the tabs, so the sources can be built after
      // with() has returned.
      return std::pair{w.recent, tabs};
    });
    auto sources =
        ks_core::palette::palette_sources(hot, ks_core::space::list_volumes(), recent, tabs);
    return Value(ks_core::palette::to_json(sources));
  });
  d.on("ui_prefs", [&ps](const Args&) -> WorkResult {
    std::lock_guard lock(ps.prefs_mu);
    return Value(ks_core::prefs::to_json(ps.prefs));
  });
  d.on("set_ui_prefs", [&ps](const Args& a) -> WorkResult {
    auto record = ks_core::prefs::from_json(a.record("prefs"));
    if (!record) return std::unexpected(std::string("Io: The preferences are not valid"));
    std::lock_guard lock(ps.prefs_mu);
    ps.prefs = ks_core::prefs::UiPrefs::normalized(std::move(*record));
    (void)ps.prefs.save(ps.prefs_path);
    // Answers the normalized preferences, which may differ from the ones sent, so the page can
    // show what is in force.
    return Value(ks_core::prefs::to_json(ps.prefs));
  });

  d.on("find_start", [&st, &ps, not_found, side_of](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    // Unlike hotlist_add, this keeps the panel's path byte for byte, so a folder whose name is not
    // valid UTF-8 can still be searched.
    std::string folder = st.with([&](Workspace& w) { return w.panel(*side).path; });
    std::string root = a.opt_str("root").value_or("");
    // A root of only spaces counts as not given and means the panel's folder. Any other root is
    // passed on untrimmed.
    if (ks_core::text::trim_space(root).empty()) root = folder;
    ks_core::find::FindQuery query;
    query.mask = a.str("mask");
    query.content = a.str("content");
    query.case_sensitive = a.opt_flag("caseSensitive").value_or(false);
    query.subfolders = a.opt_flag("subfolders").value_or(true);
    query.regex = a.opt_flag("regex").value_or(false);
    std::lock_guard lock(ps.find_mu);
    // The previous search is cancelled before its handle is replaced, and both happen under
    // find_mu, so a poll sees either the old search or the new one.
    if (ps.find) ps.find->cancel();
    ps.find = ks_core::find::start(root, std::move(query));
    return nullptr;
  });
  d.on("find_poll", [&ps](const Args&) -> WorkResult {
    std::lock_guard lock(ps.find_mu);
    Value v = Value::object();
    // Before any search has started the answer is a finished one without hits, so a page that
    // polls early does not wait.
    if (!ps.find) {
      v["done"] = true;
      v["error"] = "";
      v["hits"] = Value::array();
      return v;
    }
    auto poll = ps.find->poll();
    v["done"] = poll.done;
    v["error"] = poll.error;
    v["hits"] = Value::array();
    for (const auto& h : poll.hits) v["hits"].push_back(Value(h));
    v["scanned"] = poll.scanned;
    return v;
  });
  d.on("find_cancel", [&ps](const Args&) -> WorkResult {
    std::lock_guard lock(ps.find_mu);
    // The handle stays in place after the cancel, so later polls still report on this search.
    if (ps.find) ps.find->cancel();
    return nullptr;
  });
}

}  // namespace ks_app
