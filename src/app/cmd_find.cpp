// Find files: start a search below a panel's folder, poll it, cancel it, and
// show a hit in a panel. At most one search is held; a finished one keeps
// answering polls until the next start replaces it. The workspace and the
// search state are never locked together.
#include "app/cmd_env.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/trim.hpp"

namespace ks_app {

namespace {

using args::Args;
using ks_core::workspace::Workspace;
namespace find = ks_core::find;

}  // namespace

void register_find_cmds(Dispatcher& d, std::shared_ptr<CmdEnv> env) {
  d.on("find_start", [env](const Args& a) -> WorkResult {
    auto side = cmd::side_of(a);
    if (!side) return cmd::not_found();
    // Taken under the workspace lock, which is given back before find.mu is locked below. The
    // folder the panel shows now is the default root.
    std::string root = env->state.with([&](Workspace& w) { return w.panel(*side).path; });
    // A root of blanks alone counts as not given: "  " keeps the panel's folder. Trimming is only
    // for this test, so any other root is used exactly as sent.
    if (auto given = a.opt_str("root"); given && !ks_core::text::trim_space(*given).empty())
      root = *given;
    find::FindQuery query;
    query.mask = a.str("mask");
    query.content = a.str("content");
    query.case_sensitive = a.opt_flag("caseSensitive").value_or(false);
    query.subfolders = a.opt_flag("subfolders").value_or(true);
    query.regex = a.opt_flag("regex").value_or(false);
    // Held from the cancel to the new start, so a poll gets either the old search or the new one,
    // never the gap between them.
    std::lock_guard lock(env->find.mu);
    if (env->find.search) env->find.search->cancel();
    env->find.search.reset();
    env->find.search = find::start(std::move(root), std::move(query), &env->errands);
    return nullptr;
  });

  d.on("find_poll", [env](const Args&) -> WorkResult {
    std::lock_guard lock(env->find.mu);
    Value v = Value::object();
    // With no search ever started the answer is a finished, empty one, so a polling page can stop.
    // It carries no "scanned" field.
    if (!env->find.search) {
      v["done"] = true;
      v["error"] = "";
      v["hits"] = Value::array();
      return v;
    }
    find::FindPoll poll = env->find.search->poll();
    v["done"] = poll.done;
    v["error"] = poll.error;
    Value hits = Value::array();
    for (const auto& hit : poll.hits) hits.push_back(Value(hit));
    v["hits"] = std::move(hits);
    v["scanned"] = poll.scanned;
    return v;
  });

  d.on("find_cancel", [env](const Args&) -> WorkResult {
    std::lock_guard lock(env->find.mu);
    // The search is cancelled but not dropped, so later polls still ask it instead of getting the
    // empty answer.
    if (env->find.search) env->find.search->cancel();
    return nullptr;
  });

  d.on("find_goto", [env](const Args& a) -> WorkResult {
    auto side = cmd::side_of(a);
    if (!side) return cmd::not_found();
    const std::string& path = a.str("path");
    // A path without a parent stands for itself here, and an empty parent is replaced by the path
    // at the open below.
    const std::string folder = ks_core::paths::parent(path).value_or(path);
    const std::string name =
        ks_core::text::lossy_utf8(ks_core::paths::file_name(path).value_or(""));
    auto shown = env->state.with([&](Workspace& w) -> WorkResult {
      auto opened = w.open(*side, folder.empty() ? path : folder);
      if (!opened) return cmd::err(opened.error());
      // With no name to point at, the cursor stays where opening the folder left it.
      if (name.empty()) return Value(w.snapshot());
      return Value(w.set_cursor(*side, name));
    });
    if (shown) env->persist_tabs();
    return shown;
  });
}

}  // namespace ks_app
