// File operations, transfers, the viewer, opening, clipboard and drag.
// Trashing, deleting, opening, the terminal, shell lines, the clipboard and
// drag-out run with the workspace lock released.
#include <sys/stat.h>

#include <cstdio>
#include <thread>

#include "app/app.hpp"
#include "app/model.hpp"
#include "core/ops.hpp"
#include "core/paths.hpp"
#include "core/shell.hpp"
#include "core/text.hpp"
#include "core/transfer.hpp"
#include "platform_linux/bridges.hpp"
#include "platform_linux/clipboard.hpp"
#include "platform_linux/desktop.hpp"

namespace ks_app {

namespace {

using args::Args;
using ks_core::model::CoreError;
using ks_core::model::Entry;
using ks_core::model::Side;
using ks_core::model::Snapshot;
using ks_core::workspace::Panel;
using ks_core::workspace::Workspace;
namespace model = ks_core::model;
namespace ops = ks_core::ops;
namespace paths = ks_core::paths;

// Only the display text goes into the reply, so the error's kind is lost here. Code that must
// branch on the kind, as panel_terminal does, has to look at it before calling this.
std::unexpected<std::string> err(const CoreError& e) { return std::unexpected(e.display()); }

// Uses lstat, which does not follow a link in the last path component, so a dangling link still
// counts as a taken name. Any lstat failure gives false, not just a missing file, so false means
// "could not be seen" rather than proof that the name is free.
bool exists_nofollow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Matches the shown name and skips the parent row, so a command that goes through here cannot act
// on the parent folder by name. The first match wins. The pointer leads into p.entries and holds
// only until the panel is listed or sorted again, so use it under the lock and copy out what is
// needed later.
const Entry* find_row(const Panel& p, std::string_view name) {
  for (const auto& r : p.entries) {
    if (r.name == name && r.kind != model::KIND_PARENT) return &r;
  }
  return nullptr;
}

// The full paths of the chosen entries of a panel, after the generation check.
model::Result<std::vector<std::string>> chosen_paths(const Panel& p, std::uint32_t gen,
                                                     std::string_view name) {
  // The page sends the generation of the listing it drew. If the page drew generation 7 and the
  // panel has since moved to 8, the name may stand for something else, so the call fails before
  // any path is built.
  if (gen != p.gen) return model::fail(CoreError::stale_gen());
  auto names = ops::chosen_names(p.entries, name);
  if (!names) return model::fail(names.error());
  // The result owns its strings, so callers can keep using it after the lock is released, even if
  // the panel has moved to another folder by then.
  std::vector<std::string> out;
  for (const auto& n : *names) out.push_back(paths::join(p.path, n));
  return out;
}

// Linux file names are bytes and need not be valid UTF-8, while the page gets JSON text. The
// converted copy is for display: it may no longer name the file, so disk work must keep the raw
// paths.
std::vector<std::string> texts(const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  for (const auto& p : raw) out.push_back(ks_core::text::lossy_utf8(p));
  return out;
}

// Looks only at what follows the last dot, in lower case: "Photo.JPG" gives "jpg" and so
// image/jpeg, while "a.png.txt" gives "txt" and no match. A name without a dot, or one that ends
// in a dot, is not an image. The mime argument is written only when the result is true. PDF is in
// the table too, so callers must tell it apart by the mime text.
bool is_image_ext(std::string_view name, std::string& mime) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext = ks_core::text::lower(name.substr(dot + 1));
  static const std::pair<const char*, const char*> kinds[] = {
      {"png", "image/png"},      {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},      {"webp", "image/webp"}, {"bmp", "image/bmp"},
      {"tif", "image/tiff"},     {"tiff", "image/tiff"}, {"heic", "image/heic"},
      {"pdf", "application/pdf"}};
  for (auto [e, m] : kinds) {
    if (ext == e) {
      mime = m;
      return true;
    }
  }
  return false;
}

}  // namespace

// Registers the handlers on the dispatcher. Most follow one pattern: parse the side before
// locking, enter st.with for the workspace, compare the page's generation with the panel's, do the
// work, and answer with a value or an error text. The handlers hold references to the state, and
// some hold this, so both must outlive every call, including late callbacks from the async
// commands.
void App::wire_files() {
  Dispatcher& d = dispatcher_;
  AppState& st = *state_;
  // Shared reply for a side that does not parse and, in some handlers, for a row that is not in
  // the listing. The page cannot tell the two apart.
  const auto not_found = std::unexpected(std::string("NotFound"));
  // The key can be changed because panel_drop carries two sides, under "fromSide" and "toSide".
  auto side_of = [](const Args& a, std::string_view key = "side") {
    return model::parse_side(a.str(key));
  };

  d.on("panel_rename", [&st, not_found, side_of](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    return st.with([&](Workspace& w) -> WorkResult {
      Panel& p = w.panel(*side);
      // Checked before the row is looked up, so a name from an older listing cannot pick a file in
      // a folder the page has not drawn yet.
      if (a.u32("gen") != p.gen) return err(CoreError::stale_gen());
      const std::string& new_name = a.str("newName");
      if (auto ok = ops::check_name(new_name); !ok) return err(ok.error());
      const Entry* row = find_row(p, a.str("name"));
      if (!row) return not_found;
      // A copy, because the panel is listed again below and the folder is still needed afterwards
      // for the other panel.
      const std::string folder = p.path;
      // An unchanged name skips the disk work. Without this test the existence check would find
      // the entry itself and report that it already exists. The listing is still refreshed and the
      // cursor set.
      if (row->name != new_name) {
        const std::string target = paths::join(folder, new_name);
        // A POSIX rename silently replaces an existing target file, so a taken name has to be
        // refused first.
        if (exists_nofollow(target))
          return err(CoreError::io(ks_core::text::lossy_utf8(target) + " already exists"));
        // The source path is built from disk_name(), not from the shown name, since the two may
        // differ. The target uses the text the user typed.
        if (auto r = ops::rename_path(paths::join(folder, row->disk_name()), target); !r)
          return err(r.error());
      }
      // From here on row must not be used, because relisting can replace the entries it points
      // into. The cursor is then put on the new name, and the other panel is reloaded with the
      // folder that changed. Failures of those two later steps are ignored, since the rename
      // itself is already done.
      if (auto r = w.relist(*side); !r) return err(r.error());
      (void)w.set_cursor(*side, new_name);
      (void)w.reload_peer(folder, *side);
      return Value(w.snapshot());
    });
  });

  d.on("panel_mkdir", [this, &st, not_found, side_of](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    // The result is kept in r instead of being returned at once, so that the lock is released
    // before the tabs are saved below.
    WorkResult r = st.with([&](Workspace& w) -> WorkResult {
      Panel& p = w.panel(*side);
      if (a.u32("gen") != p.gen) return err(CoreError::stale_gen());
      const std::string& name = a.str("name");
      if (auto ok = ops::check_name(name); !ok) return err(ok.error());
      const std::string folder = p.path;
      const std::string target = paths::join(folder, name);
      // Tested ahead of create_dir so the user gets a plain message. Since lstat is used, a
      // dangling link with that name also blocks the new folder.
      if (exists_nofollow(target)) return err(CoreError::io("That name already exists"));
      if (auto made = ops::create_dir(target); !made) return err(made.error());
      if (auto l = w.relist(*side); !l) return err(l.error());
      (void)w.set_cursor(*side, name);
      (void)w.reload_peer(folder, *side);
      return Value(w.snapshot());
    });
    // Saved only on success, and outside st.with, so the workspace is not held while the tabs are
    // written.
    if (r) persist_tabs();
    return r;
  });

  // Trash and delete: the paths are taken under the lock, the work runs
  // without it, then the folder is listed again.
  auto remove_with = [&st, not_found, side_of](auto remove_one) {
    // Builds a handler around remove_one, which takes one raw path and returns nothing or an error
    // text. Trash and delete share all other steps and differ only in that function.
    return [&st, not_found, side_of, remove_one](const Args& a) -> WorkResult {
      auto side = side_of(a);
      if (!side) return not_found;
      std::string folder;
      auto targets = st.with([&](Workspace& w) {
        // Remembered because the lock is released during the removal and the panel may show
        // another folder by the end. The peer reload below must name the folder the entries were
        // taken from.
        folder = w.panel(*side).path;
        return chosen_paths(w.panel(*side), a.u32("gen"), a.str("name"));
      });
      if (!targets) return err(targets.error());
      for (const auto& path : *targets) {
        if (auto r = remove_one(path); !r) return std::unexpected(r.error());
      }
      // A second, separate hold of the lock. The panel is fetched afresh through the side, as no
      // reference from the first hold may be carried across the gap.
      return st.with([&](Workspace& w) -> WorkResult {
        if (auto l = w.relist(*side); !l) return err(l.error());
        (void)w.reload_peer(folder, *side);
        return Value(w.snapshot());
      });
    };
  };
  d.on("panel_trash",
       remove_with([this](const std::string& path) -> std::expected<void, std::string> {
         // The trash reports a CoreError, while remove_with expects plain text, so the error is
         // turned into its display form here.
         auto r = trash_->trash(path);
         if (!r) return std::unexpected(r.error().display());
         return {};
       }));
  d.on("panel_delete", remove_with([](const std::string& path) -> std::expected<void, std::string> {
         auto r = ops::delete_path(path);
         if (!r) return std::unexpected(r.error().display());
         return {};
       }));

  d.on("panel_dest", [&st, not_found, side_of](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    // Reads the panel opposite to the given side, as that is the default target of a copy or move.
    // No generation is needed, because no row is picked.
    std::string path =
        st.with([&](Workspace& w) { return w.panel(model::other_side(*side)).path; });
    std::string text = ks_core::text::lossy_utf8(path);
    // The trailing slash marks the text as a folder: "/home/a" becomes "/home/a/", while the root
    // "/" stays as it is.
    if (!text.ends_with('/')) text += '/';
    return text;
  });
  d.on("panel_target_label", [&st, not_found, side_of](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    return st.with([&](Workspace& w) -> WorkResult {
      Panel& p = w.panel(*side);
      if (a.u32("gen") != p.gen) return err(CoreError::stale_gen());
      auto rows = ops::chosen_rows(p.entries, a.str("name"));
      if (!rows) return err(rows.error());
      std::vector<std::pair<std::string, bool>> items;
      // The rows are positions in p.entries, valid only while the lock is held and the generation
      // matches.
      for (auto i : *rows) {
        const Entry& r = p.entries[i];
        // The flag tells describe_targets whether the item is a folder. A link to a folder counts
        // as one, so it is worded like a folder.
        items.emplace_back(r.name, r.kind == model::KIND_DIR || r.has(model::ENTRY_DIR_LINK));
      }
      auto label = ops::describe_targets(items);
      if (!label) return err(label.error());
      return *label;
    });
  });
  // Works out the transfer without starting it, so the page can ask about each conflict. The page
  // then sends its answers to panel_transfer_start, which must get the same generation,
  // destination and name to arrive at the same plan.
  d.on("panel_transfer_plan", [&st, not_found, side_of](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    return st.with([&](Workspace& w) -> WorkResult {
      auto plan = w.plan_transfer(*side, a.u32("gen"), a.str("dest"), a.str("name"));
      if (!plan) return err(plan.error());
      Value out = Value::array();
      for (const auto& item : *plan) out.push_back(Value(item));
      return out;
    });
  });
  d.on("panel_transfer_start", [&st, not_found, side_of](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    // The choices are parsed before the lock is taken, so a malformed one ends the call before the
    // workspace is touched.
    std::vector<ks_core::transfer::XferChoice> choices;
    for (const auto& c : a.record("choices")) {
      auto choice = ks_core::transfer::parse_choice(c);
      if (!choice) return std::unexpected(choice.error());
      choices.push_back(*choice);
    }
    return st.with([&](Workspace& w) -> WorkResult {
      // The plan is made again here instead of being accepted from the page, so it reflects the
      // workspace at the start. This also rejects a stale generation.
      auto plan = w.plan_transfer(*side, a.u32("gen"), a.str("dest"), a.str("name"));
      if (!plan) return err(plan.error());
      const Panel& p = w.panel(*side);
      const std::string dest = ks_core::workspace::folder_from(p.path, a.str("dest"));
      auto rows = ops::chosen_rows(p.entries, a.str("name"));
      if (!rows) return err(rows.error());
      std::vector<ks_core::transfer::XferItem> items;
      // Plan items and chosen rows are paired by position, so both lists must name the same
      // entries in the same order. They come from the same panel, generation and name under one
      // lock. The double bound stops at the shorter list.
      for (std::size_t i = 0; i < plan->size() && i < rows->size(); ++i) {
        const auto& planned = (*plan)[i];
        const Entry& row = p.entries[(*rows)[i]];
        const ks_core::transfer::XferChoice* choice = nullptr;
        // Choices are matched by name, not by position, so the page may send them in any order and
        // leave out items without a conflict. If a name occurs twice, the first choice counts.
        for (const auto& c : choices) {
          if (c.name == planned.name) {
            choice = &c;
            break;
          }
        }
        ks_core::transfer::XferItem item{paths::join(p.path, row.disk_name()),
                                         paths::join(dest, row.disk_name()), false};
        // An item without a choice gets an empty action and so reaches the last branch, where an
        // existing target is refused. With a set to skip, b to overwrite and c without a choice
        // and not yet at the destination, the list becomes b with overwrite on, then c.
        const std::string action = choice ? choice->action : "";
        if (action == "skip") continue;
        if (action == "overwrite") {
          item.overwrite = true;
        } else if (action == "rename") {
          if (auto ok = ops::check_name(choice->new_name); !ok) return err(ok.error());
          item.dst = paths::join(dest, choice->new_name);
        } else if (exists_nofollow(item.dst)) {
          // This ends the whole command, not just the item. Nothing has been started yet, so no
          // file has been copied or moved at this point.
          return err(CoreError::io(ks_core::text::lossy_utf8(item.dst) + " already exists"));
        }
        items.push_back(std::move(item));
      }
      // The reply is null and carries no result of the copying. The page follows progress through
      // panel_transfer_phase and can stop it through panel_transfer_cancel.
      w.start_transfer(std::move(items), a.flag("moveItems"), a.flag("preserve"));
      return nullptr;
    });
  });
  d.on("panel_transfer_cancel", [&st](const Args&) -> WorkResult {
    st.with([](Workspace& w) {
      // Both tests are needed: there may be no transfer, or one without a handle. In either case
      // the cancel does nothing and the page still gets its normal reply.
      if (w.xfer && w.xfer->handle) w.xfer->handle->cancel();
    });
    return nullptr;
  });
  d.on("panel_transfer_phase", [&st](const Args&) -> WorkResult {
    return st.with([](Workspace& w) { return Value(w.transfer_status()); });
  });

  // Picks the form of the view by trying in order: folder, image or PDF by extension, text, then a
  // hex dump. The first that fits decides the kind in the reply.
  d.on("panel_view", [&st, not_found, side_of](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    return st.with([&](Workspace& w) -> WorkResult {
      Panel& p = w.panel(*side);
      if (a.u32("gen") != p.gen) return err(CoreError::stale_gen());
      const Entry* row = find_row(p, a.str("name"));
      if (!row) return not_found;
      const std::string path = paths::join(p.path, row->disk_name());
      ks_core::workspace::ViewCapture cap;
      cap.name = row->name;
      cap.path = ks_core::text::lossy_utf8(path);
      // An unknown size is a marker value, not a real length, so it is sent as 0 rather than as a
      // misleading number.
      cap.size = row->size == model::SIZE_UNKNOWN ? 0 : row->size;
      if (row->kind == model::KIND_DIR || row->has(model::ENTRY_DIR_LINK)) {
        // The count is started before the snapshot is taken, so the snapshot already reflects that
        // call. A folder whose size is known is not counted again.
        if (!row->has(model::ENTRY_SIZE_KNOWN)) w.start_count(*side, {{row->disk_name(), path}});
        cap.snapshot = w.snapshot();
        auto out = cap.file("folder", "", "");
        out.folder = true;
        return Value(out);
      }
      cap.snapshot = w.snapshot();
      std::string mime;
      if (is_image_ext(row->name, mime)) {
        // The second argument is 8 << 20, which is 8,388,608. A failure here is reported as an
        // error and does not fall through to the text or hex view.
        auto data = ops::file_base64(path, 8u << 20);
        if (!data) return err(data.error());
        return Value(cap.file(mime == "application/pdf" ? "pdf" : "image", mime, *data));
      }
      // A file that cannot be read as text is no error yet, as the hex dump is tried next. The
      // page sees a failure only if that fails too.
      if (auto text = ops::read_text(path)) return Value(cap.file("text", "UTF-8", text->text));
      auto hex = ops::hex_dump(path);
      if (!hex) return err(hex.error());
      return Value(cap.file("hex", "", *hex));
    });
  });
  d.on("panel_edit", [this, &st, not_found, side_of](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    // Only the lookup runs under the lock. It returns copies of the path and name, because the row
    // pointer would be of no use once the lock is gone.
    auto target = st.with([&](Workspace& w) -> model::Result<std::pair<std::string, std::string>> {
      Panel& p = w.panel(*side);
      if (a.u32("gen") != p.gen) return model::fail(CoreError::stale_gen());
      const Entry* row = find_row(p, a.str("name"));
      if (!row) return model::fail(CoreError::not_found());
      return std::pair{paths::join(p.path, row->disk_name()), row->name};
    });
    if (!target) return err(target.error());
    // Opens the raw path; the lossy form below is only for the page to show.
    if (auto r = opener_->open(target->first); !r) return err(r.error());
    Value v = Value::object();
    v["path"] = ks_core::text::lossy_utf8(target->first);
    v["name"] = target->second;
    return v;
  });
  d.on("panel_info", [&st, not_found, side_of](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    return st.with([&](Workspace& w) -> WorkResult {
      auto info = w.info_named(*side, a.u32("gen"), a.str("name"));
      if (!info) return err(info.error());
      return Value(*info);
    });
  });
  d.on("panel_reveal", [&st, not_found, side_of](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    auto path = st.with([&](Workspace& w) -> model::Result<std::string> {
      auto info = w.info_named(*side, a.u32("gen"), a.str("name"));
      if (!info) return model::fail(info.error());
      const Entry* row = find_row(w.panel(*side), a.str("name"));
      // The lookup skips the parent row, so a name that info_named accepts may still have no row
      // here. The given name is then joined to the folder as it stands.
      return paths::join(w.panel(*side).path, row ? row->disk_name() : a.str("name"));
    });
    if (!path) return err(path.error());
    if (auto r = ks_platform_linux::reveal_path(*path); !r) return err(r.error());
    return ks_core::text::lossy_utf8(*path);
  });
  d.on("panel_terminal", [&st, not_found, side_of](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    auto folder = st.with([&](Workspace& w) -> model::Result<std::string> {
      const Panel& p = w.panel(*side);
      const std::string& name = a.str("name");
      // Without a name the terminal opens in the panel's own folder. No row is involved, so the
      // generation is not looked at.
      if (name.empty()) return p.path;
      auto info = w.info_named(*side, a.u32("gen"), name);
      // Only a stale generation stops the command. Any other failure falls through, and the
      // panel's folder is used instead.
      if (!info && info.error().kind == CoreError::Kind::StaleGen) return model::fail(info.error());
      const Entry* row = find_row(p, name);
      // With the panel in /home/u, the folder "src" gives /home/u/src, while the file "a.txt"
      // gives /home/u, since a terminal needs a folder to start in.
      if (row && (row->kind == model::KIND_DIR || row->has(model::ENTRY_DIR_LINK))) {
        return paths::join(p.path, row->disk_name());
      }
      return p.path;
    });
    if (!folder) return err(folder.error());
    if (auto r = ks_platform_linux::open_terminal(*folder); !r) return err(r.error());
    return ks_core::text::lossy_utf8(*folder);
  });
  // A shell line runs off the main thread, so a slow command never freezes
  // the window; its output is bounded by the shell runner.
  d.on_async("run_shell_cmd", [&st, side_of](const Args& a, Done done) {
    auto side = side_of(a);
    if (!side) return done(Reply{false, "NotFound"});
    std::string folder = st.with([&](Workspace& w) { return w.panel(*side).path; });
    // The thread outlives this handler, so the folder, command and done are held by value and the
    // argument reference is not captured. It is detached and nobody joins it, so the body must not
    // touch the workspace or this. Note that done is called from that thread.
    std::thread([folder, command = a.str("command"), done] {
      auto out = ks_core::shell::run_shell(folder, command);
      done(out ? Reply{true, json_text(Value(*out))} : Reply{false, out.error().display()});
    }).detach();
  });

  d.on("quick_look", [&st, not_found, side_of](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    auto chosen = st.with(
        [&](Workspace& w) { return chosen_paths(w.panel(*side), a.u32("gen"), a.str("name")); });
    // A stale generation or an empty choice becomes an empty list instead of an error, so the
    // previewer is still called and the page gets its normal reply.
    const std::vector<std::string> items = chosen ? texts(*chosen) : std::vector<std::string>{};
    // The previewer toggles unless the page asks it to follow the cursor.
    trql_show(json_text(Value(items)).c_str(), !a.flag("follow"));
    return nullptr;
  });

  // --- clipboard and drag ---
  // The files this program copied, while the clipboard still holds them:
  // once another program copies something, that is what a paste takes.
  auto own_clip = [this] {
    // The stored list is kept after another program takes the clipboard, so ownership has to be
    // asked each time. An empty result tells the callers to read the system clipboard instead.
    return ks_platform_linux::clipboard::owns_files() ? shell_.clip() : std::vector<std::string>{};
  };
  d.on("copy_files", [this, &st, not_found, side_of](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    auto chosen = st.with(
        [&](Workspace& w) { return chosen_paths(w.panel(*side), a.u32("gen"), a.str("name")); });
    if (!chosen) return err(chosen.error());
    if (!ks_platform_linux::clipboard::write_files(*chosen)) {
      return err(CoreError::io("Could not copy files to the pasteboard"));
    }
    // Stored only after the clipboard write succeeded. In the other order, a failed write could
    // leave a list here that does not match what the clipboard holds.
    shell_.set_clip(*chosen);
    return Value(texts(*chosen));
  });
  d.on_async("paste_files", [own_clip, &st, side_of](const Args& a, Done done) {
    auto side = side_of(a);
    if (!side) return done(Reply{false, "NotFound"});
    const std::uint32_t gen = a.u32("gen");
    // Shared by both sources of paths. It may run after the handler has returned, so the side,
    // generation and done are copied in. The generation is the one from the time of the request,
    // and import_paths gets it to compare with the panel it finds then.
    auto import = [&st, side, gen, done](const std::vector<std::string>& paths) {
      if (paths.empty()) return done(Reply{false, "NotFound"});
      auto r = st.with([&](Workspace& w) { return w.import_paths(*side, gen, paths); });
      done(r ? Reply{true, json_text(Value(*r))} : Reply{false, r.error().display()});
    };
    auto clip = own_clip();
    // Files copied here are imported at once, with no round trip through the system clipboard.
    if (!clip.empty()) return import(clip);
    ks_platform_linux::clipboard::read_files(
        [import](model::Result<std::vector<std::string>> files) {
          import(files ? *files : std::vector<std::string>{});
        });
  });
  d.on_async("clipboard_count", [own_clip](const Args&, Done done) {
    auto clip = own_clip();
    if (!clip.empty()) return done(Reply{true, std::to_string(clip.size())});
    ks_platform_linux::clipboard::read_files([done](model::Result<std::vector<std::string>> files) {
      // A failed read counts as 0 and not as an error, so the page can treat it as nothing to
      // paste.
      done(Reply{true, std::to_string(files ? files->size() : 0)});
    });
  });
  d.on_async("clipboard_text", [](const Args&, Done done) {
    ks_platform_linux::clipboard::read_text([done](std::optional<std::string> text) {
      // A clipboard without text answers with the JSON null, which the page can tell from an empty
      // string.
      done(Reply{true, text ? json_text(Value(*text)) : "null"});
    });
  });
  d.on("set_clipboard_text", [](const Args& a) -> WorkResult {
    return ks_platform_linux::clipboard::write_text(a.str("text"));
  });
  d.on("panel_file_urls", [&st, not_found, side_of](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    auto chosen = st.with(
        [&](Workspace& w) { return chosen_paths(w.panel(*side), a.u32("gen"), a.str("name")); });
    if (!chosen) return err(chosen.error());
    Value out = Value::array();
    // The URLs are built from the raw paths and not from the lossy text, so names that are not
    // valid UTF-8 keep their bytes up to this step.
    for (const auto& p : *chosen) out.push_back(ops::file_url(p));
    return out;
  });
  d.on("panel_drag_out", [this, &st, not_found, side_of](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    auto chosen = st.with(
        [&](Workspace& w) { return chosen_paths(w.panel(*side), a.u32("gen"), a.str("name")); });
    if (!chosen) return err(chosen.error());
    // A failed drag is only logged, and the page still gets null, so it cannot learn the outcome
    // from this reply.
    if (auto r = shell_.host().drag_out(*chosen); !r)
      std::fprintf(stderr, "drag out: %s\n", r.error().c_str());
    return nullptr;
  });
  d.on("panel_drop", [&st, not_found, side_of](const Args& a) -> WorkResult {
    auto from = side_of(a, "fromSide");
    auto to = side_of(a, "toSide");
    if (!from || !to) return not_found;
    return st.with([&](Workspace& w) -> WorkResult {
      // Both panels need their own check, because either listing can change between the start of
      // the drag and the drop. The target is compared here and the source inside chosen_paths. All
      // of it happens under one lock, so neither can change before the import.
      if (a.u32("toGen") != w.panel(*to).gen) return err(CoreError::stale_gen());
      auto chosen = chosen_paths(w.panel(*from), a.u32("fromGen"), a.str("name"));
      if (!chosen) return err(chosen.error());
      auto r = w.import_paths(*to, a.u32("toGen"), *chosen);
      if (!r) return err(r.error());
      return Value(*r);
    });
  });
  d.on("panel_import", [&st, not_found, side_of](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    std::vector<std::string> dropped;
    // Each dropped text is turned into a path before the lock is taken. The generation is not
    // compared here but handed on to import_paths.
    for (const auto& t : a.list("paths")) dropped.push_back(ops::path_from_drop(t));
    return st.with([&](Workspace& w) -> WorkResult {
      auto r = w.import_paths(*side, a.u32("gen"), dropped);
      if (!r) return err(r.error());
      return Value(*r);
    });
  });
}

}  // namespace ks_app
