#include "app/app.hpp"

#include <cstdio>

#include "app/cmd_env.hpp"
#include "app/events.hpp"
#include "app/model.hpp"
#include "app/settings.hpp"
#include "app/tabs_file.hpp"
#include "core/dirsize.hpp"
#include "core/features.hpp"
#include "core/network.hpp"
#include "core/ops_recover.hpp"
#include "core/rows_codec.hpp"
#include "core/space.hpp"
#include "core/transfer.hpp"
#include "platform_linux/avahi.hpp"
#include "platform_linux/inotify.hpp"
#include "platform_linux/mounts.hpp"
#include "platform_linux/netfs.hpp"
#include "platform_linux/source.hpp"

namespace ks_app {

using ks_core::model::Side;
using ks_core::workspace::Workspace;

App::App(AppOptions options, HostPort& host)
    : options_(std::move(options)), shell_(options_.paths, host) {}

App::~App() { (void)stop_threads(ks_core::threads::Clock::time_point::max()); }

namespace {

// Both sides on the starting folder, else on "/"; the error is the message
// for standard error when even "/" cannot be listed.
ks_core::model::Expected<Workspace> list_start(
    std::shared_ptr<ks_core::platform::DirectorySource> source, const std::string& start) {
  auto ws = Workspace::create(source, start, start);
  if (ws) return std::move(*ws);
  std::fprintf(stderr, "ks-app: home listing failed (%s); opening /\n",
               ws.error().display().c_str());
  ws = Workspace::create(source, "/", "/");
  if (!ws) return std::unexpected("ks-app: cannot list / (" + ws.error().display() + ")");
  return std::move(*ws);
}

}  // namespace

ks_core::model::Expected<std::unique_ptr<App>> App::create(AppOptions options, HostPort& host) {
  std::unique_ptr<App> app(new App(std::move(options), host));
  ks_core::space::set_mount_table(std::make_shared<ks_platform_linux::mounts::LinuxMountTable>());
  app->source_ = std::make_shared<ks_platform_linux::source::LinuxSource>();
  std::string start = app->options_.start_folder.empty() ? ks_core::workspace::starting_folder()
                                                         : app->options_.start_folder;
  app->state_ = std::make_unique<AppState>();
  if (app->options_.list_in_background) {
    // The window's main loop runs on meanwhile, so the web process comes up
    // and loads the page while the folder is read; the first command that
    // needs the workspace waits for it.
    app->state_->ready = false;
    auto listing = ks_core::threads::start(
        "ks-first-list", [state = app->state_.get(), source = app->source_, start] {
          auto ws = list_start(source, start);
          if (!ws) {
            // Nothing has been shown or saved yet: the start-up fails at once.
            std::fprintf(stderr, "%s\n", ws.error().c_str());
            std::fflush(nullptr);
            std::_Exit(101);
          }
          state->install(std::move(*ws));
        });
    if (listing) app->threads_.push_back(std::move(*listing));
  }
  if (app->threads_.empty()) {
    app->state_->ready = true;
    auto ws = list_start(app->source_, start);
    if (!ws) return std::unexpected(ws.error());
    app->state_->ws = std::move(*ws);
  }
  // Every folder a commit keeps a record in is listed in the state folder,
  // so that what a kill leaves there is found at the next start.
  ks_core::ops::keep_working_list_in(app->options_.paths.folder);
  App* self = app.get();
  app->env_ = make_cmd_env(
      *app->state_, app->shell_, system_desktop(), [self] { self->persist_tabs(); },
      app->network_shares());
  app->env_->io = app->options_.io;
  register_all_cmds(app->dispatcher_, app->env_);
  return app;
}

bool App::network_shares() const { return ks_core::features::network_shares_enabled(); }

void App::setup() {
  const auto& p = shell_.paths();
  AppState& st = *state_;
  // Finds file servers nearby; does nothing unless network shares are on.
  for (auto& t : ks_core::network::spawn_share_browser(ks_platform_linux::avahi::browse_tool()))
    threads_.push_back(std::move(t));
  // The connect dialog stops its clock while the user answers a question of
  // the job's (a password, the share to open).
  HostPort& host = shell_.host();
  ks_platform_linux::netfs::mounter().on_question([&host](std::uint64_t job, bool open) {
    events::send(host, events::MOUNT_QUESTION, {job, open});
  });
  // What a killed run left (partials, backups, a ready copy, a move's half-
  // deleted source) is completed or undone off the main thread, so the
  // window does not wait for it.
  auto recovery = ks_core::threads::start(
      "ks-recover", [trash = env_->trash] { ks_core::ops::recover_left(trash.get()); });
  if (recovery) threads_.push_back(std::move(*recovery));
  auto read = tabs_file::read_saved(p.tabs);
  shell_.guard_tabs(read.found);
  auto& saved = read.dump;
  if (saved) {
    if (!wizard_needed(p.wizard)) {
      st.when_ready([saved = *saved](Workspace& w) { (void)w.restore_tabs(saved); });
    } else {
      shell_.hold_tabs(std::move(saved));
    }
  }
  shell_.set_scale_initial(ui_scale::read_scale(p.scale));
  shell_.set_bold_initial(read_bold(p.bold));
  apply_stored_prefs(*env_);
  auto [left, right] = read_layouts(p.layout);
  st.when_ready([left, right](Workspace& w) {
    (void)w.set_layout(Side::Left, left);
    (void)w.set_layout(Side::Right, right);
  });
  // A pump with nothing to pump waits for the workspace's bell instead of
  // waking every 40 ms. The bell's count is read before the workspace is
  // looked at, so a job stored in between still wakes it.
  auto idle_wait = [&st](bool (*idle)(const Workspace&)) {
    return [&st, idle](const std::stop_token& stop) {
      auto bell = st.with([](Workspace& w) { return w.jobs_bell; });
      const std::uint64_t seen = bell->rung();
      if (st.with([idle](Workspace& w) { return idle(w); })) bell->wait_past(seen, stop);
    };
  };
  threads_.push_back(ks_core::workspace::spawn_count_pump(
      [&st]() -> std::optional<ks_core::model::Snapshot> {
        return st.with([](Workspace& w) -> std::optional<ks_core::model::Snapshot> {
          if (w.paint_count(ks_core::workspace::Repaint::IfMoved) ==
              ks_core::workspace::Painted::Nothing)
            return std::nullopt;
          return w.snapshot();
        });
      },
      [&host](ks_core::model::Snapshot s) { events::send(host, events::LISTING, s); },
      idle_wait([](const Workspace& w) { return w.counts.empty(); })));
  threads_.push_back(ks_core::workspace::spawn_xfer_pump(
      [&st]() { return st.with([](Workspace& w) { return w.poll_transfer(); }); },
      [&host](ks_core::transfer::XferTick t) { events::send(host, events::TRANSFER, t); },
      idle_wait([](const Workspace& w) { return !w.xfer.has_value(); })));
  if (auto text = read_text(p.sort)) {
    auto [l, r] = sorts_from_text(*text);
    st.when_ready([l, r](Workspace& w) {
      (void)w.restore_sort(Side::Left, l);
      (void)w.restore_sort(Side::Right, r);
    });
  }
  // The watcher may sleep long while nothing changes; a panel that shows
  // another folder wakes it, so the folder is watched at once.
  auto wakeup = std::make_shared<ks_core::watch::Wakeup>();
  watch_wakeup_ = wakeup;
  // Reading a large folder for its first signature would compete with the
  // window's start-up; it waits until the page has drawn its rows.
  first_reads_ = std::make_shared<ks_core::watch::ReadGate>();
  st.when_ready([wakeup](Workspace& w) { w.on_new_folder = [wakeup] { wakeup->ring(); }; });
  threads_.push_back(
      ks_core::watch::spawn_listing_watch(
          ks_platform_linux::inotify::open_source,
          [&st]() { return st.with([](Workspace& w) { return w.visible_dirs(); }); },
          [&st](const std::vector<std::string>& dirs) {
            return st.with([&](Workspace& w) { return w.reload_dirs(dirs); });
          },
          [&host](ks_core::model::Snapshot s) { events::send(host, events::LISTING, s); }, st.hold,
          wakeup, first_reads_)
          .thread);
}

void App::page_listening() {
  if (!first_reads_ || first_reads_->is_open()) return;
  first_reads_->open();
  watch_wakeup_->ring();
}

rows::Response App::serve_rows(std::string_view uri) {
  auto req = rows::parse_uri(uri);
  if (!req) return rows::respond(ks_core::model::fail(req.error()));
  ks_core::model::Result<std::string> out =
      state_->with([&](Workspace& w) -> ks_core::model::Result<std::string> {
        const auto& p = w.panel(req->side);
        auto bytes =
            p.name_filter.empty()
                ? ks_core::rows_codec::window_if_gen(p.entries, p.gen, req->gen, req->from, req->to)
                : ks_core::rows_codec::window_if_gen(p.entries,
                                                     ks_core::workspace::shown_positions(p), p.gen,
                                                     req->gen, req->from, req->to);
        if (!bytes) return ks_core::model::fail(bytes.error());
        return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      });
  return rows::respond(out);
}

bool App::end_transfers() {
  auto running = state_->with([](Workspace& w) { return w.cancel_transfers(); });
  if (running.empty()) return true;
  return ks_core::transfer::abandon(running, std::chrono::steady_clock::now() + EXIT_WAIT);
}

bool App::stop_threads(std::chrono::steady_clock::time_point deadline) {
  if (stopped_) return true;
  stopped_ = true;
  if (env_) {
    std::lock_guard lock(env_->find.mu);
    if (env_->find.search) env_->find.search->cancel();
  }
  // Each is asked before the one after it is waited for, so the waits overlap.
  for (auto& t : threads_) t.request_stop();
  bool all = ks_core::dirsize::close_pool(deadline);
  if (env_) all = env_->errands.stop(deadline) && all;
  return ks_core::threads::stop_all(threads_, deadline) && all;
}

void App::persist_tabs() {
  shell_.persist_tabs([this]() -> std::optional<tabs_file::TabDump> {
    return state_->with([](Workspace& w) { return w.dump_tabs(); });
  });
}

}  // namespace ks_app
