// The synchronous copy or move of a panel's chosen items into a folder. The
// page uses the background transfer; this one stays for any page that speaks
// the command set. Everything runs under the workspace lock, and every source
// is checked before the first byte is written.
#include <sys/stat.h>

#include "app/cmd_env.hpp"
#include "core/ops.hpp"
#include "core/ops_copy.hpp"
#include "core/paths.hpp"

namespace ks_app {

namespace {

using args::Args;
using ks_core::model::CoreError;
using ks_core::model::Side;
using ks_core::workspace::Panel;
using ks_core::workspace::Workspace;
namespace ops = ks_core::ops;
namespace paths = ks_core::paths;

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_following(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

WorkResult transfer(Workspace& w, Side side, const Args& a) {
  Panel& p = w.panel(side);
  if (a.u32("gen") != p.gen) return cmd::stale();
  auto sources = cmd::chosen_paths(p, a.str("name"));
  if (!sources) return std::unexpected(sources.error());
  const std::string target = ks_core::workspace::folder_from(p.path, a.str("dest"));
  if (target.find('\0') != std::string::npos || !is_folder(target)) {
    return cmd::err(CoreError::io("That folder does not exist"));
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& src : *sources) {
    // Resolved real paths, so a link or ".." cannot hide the loop.
    if (paths::starts_with(target, src) ||
        ops::copy::inside_itself(src, paths::join(target, "x"))) {
      return cmd::err(CoreError::io("Cannot put a folder inside itself"));
    }
    auto name = paths::file_name(src);
    if (!name) return cmd::not_found();
    std::string dst = paths::join(target, *name);
    // A dangling link at the target is something there too.
    if (exists_following(dst) || ops::copy::exists(dst)) {
      return cmd::err(CoreError::io(ops::copy::display(dst) + " already exists"));
    }
    pairs.emplace_back(src, std::move(dst));
  }
  const bool move = a.flag("moveItems");
  const bool preserve = a.flag("preserve");
  ks_core::model::Status failed;
  for (const auto& [src, dst] : pairs) {
    failed = move       ? ops::move_path(src, dst)
             : preserve ? ops::copy_preserving(src, dst)
                        : ops::copy_path(src, dst);
    if (!failed) break;
  }
  (void)w.reload(Side::Left);
  auto right = w.reload(Side::Right);
  if (!right) return cmd::err(right.error());
  if (!failed) return cmd::err(failed.error());
  return Value(*right);
}

}  // namespace

void register_file_cmds(Dispatcher& d, std::shared_ptr<CmdEnv> env) {
  d.on("panel_transfer", [env](const Args& a) -> WorkResult {
    auto side = ks_core::model::parse_side(a.str("side"));
    if (!side) return cmd::not_found();
    return env->state.with([&](Workspace& w) { return transfer(w, *side, a); });
  });
}

}  // namespace ks_app
