// The clipboard, drag and drop: copying the chosen items' paths, pasting and
// counting files, plain text, file addresses, dragging out, dropping between
// panels and importing dropped paths. The workspace lock and the in-app file
// clipboard are never held together; the system clipboard and the drag run
// with the lock released.
#include <cstdio>
#include <functional>

#include "app/cmd_env.hpp"
#include "platform_linux/clipboard.hpp"

namespace ks_app {

namespace {

using namespace cmd;
namespace clipboard = ks_platform_linux::clipboard;

Reply reply_of(const WorkResult& r) { return r ? Reply{true, r->json()} : Reply{false, r.error()}; }

// The files to paste: the system clipboard's when it holds any, so that
// another program's copy made after ours wins; else the list this program
// copied last (the clipboard may hold only text by then).
void read_clip(const CmdEnvPtr& env, std::function<void(const std::vector<std::string>&)> use) {
  clipboard::read_files(
      [env, use = std::move(use)](ks_core::model::Result<std::vector<std::string>> files) {
        if (files && !files->empty()) return use(*files);
        use(env->shell.clip());
      });
}

}  // namespace

void register_clipboard_cmds(Dispatcher& d, CmdEnvPtr env) {
  d.on("copy_files", [env](const Args& a) -> WorkResult {
    auto paths = chosen_checked(*env, a);
    if (!paths) return std::unexpected(paths.error());
    if (!clipboard::write_files(*paths)) {
      return err(CoreError::io("Could not copy files to the pasteboard"));
    }
    env->shell.set_clip(*paths);
    return Value(path_texts(*paths));
  });
  d.on_async("paste_files", [env](const Args& a, Done done) {
    auto side = side_of(a);
    if (!side) return done(refused(CoreError::not_found()));
    const std::uint32_t gen = a.u32("gen");
    auto import = [env, side, gen, done](const std::vector<std::string>& paths) {
      if (paths.empty()) return done(refused(CoreError::not_found()));
      done(reply_of(answer(env->state.with(
          [&](Workspace& w) { return w.import_paths(*side, gen, paths, env->io); }))));
    };
    read_clip(env, import);
  });
  d.on_async("clipboard_count", [env](const Args&, Done done) {
    read_clip(env, [done](const std::vector<std::string>& paths) {
      done(Reply{true, std::to_string(paths.size())});
    });
  });
  d.on_async("clipboard_text", [](const Args&, Done done) {
    clipboard::read_text([done](std::optional<std::string> text) {
      done(Reply{true, text ? ks_core::jsontext::compact(Value(*text)) : "null"});
    });
  });
  d.on("set_clipboard_text",
       [](const Args& a) -> WorkResult { return clipboard::write_text(a.str("text")); });

  d.on("panel_file_urls", [env](const Args& a) -> WorkResult {
    auto paths = chosen_checked(*env, a);
    if (!paths) return std::unexpected(paths.error());
    Value out = Value::array();
    for (const auto& p : *paths) out.push_back(ops::file_url(p));
    return out;
  });
  d.on("panel_drag_out", [env](const Args& a) -> WorkResult {
    auto paths = chosen_checked(*env, a);
    if (!paths) return std::unexpected(paths.error());
    if (auto r = env->shell.host().drag_out(*paths); !r)
      std::fprintf(stderr, "drag out: %s\n", r.error().c_str());
    return nullptr;
  });
  d.on("panel_drop", [env](const Args& a) -> WorkResult {
    auto from = side_of(a, "fromSide");
    auto to = side_of(a, "toSide");
    if (!from || !to) return not_found();
    return env->state.with([&](Workspace& w) -> WorkResult {
      if (a.u32("toGen") != w.panel(*to).gen) return stale();
      const Panel& source = w.panel(*from);
      if (a.u32("fromGen") != source.gen) return stale();
      auto paths = chosen_paths(source, a.str("name"), pointed(source, a, "fromIndex", "fromGen"));
      if (!paths) return std::unexpected(paths.error());
      return answer(w.import_paths(*to, a.u32("toGen"), *paths, env->io));
    });
  });
  d.on("panel_import", [env](const Args& a) -> WorkResult {
    std::vector<std::string> dropped;
    for (const auto& t : a.list("paths")) {
      dropped.push_back(ops::path_from_drop(t));
      // "%00" in a file address decodes to a NUL, which the system would
      // read as the end of the path.
      if (dropped.back().find('\0') != std::string::npos)
        return std::unexpected(std::string(args::nul_refusal(args::Nul::Path)));
    }
    return on_panel(*env, a, Gen::Any, [&](Workspace& w, Side side, Panel&) {
      return answer(w.import_paths(side, a.u32("gen"), dropped, env->io));
    });
  });
}

}  // namespace ks_app
