// The application without its window: the managed states, the dispatcher
// wired to every command the merged code can do, and the start-up steps that
// read the settings files. The GTK host owns one `App`; the headless driver
// and tests build their own over a fixture folder.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatch.hpp"
#include "app/rows_scheme.hpp"
#include "app/shell.hpp"
#include "core/model.hpp"
#include "core/platform.hpp"
#include "core/threads.hpp"
#include "core/watch.hpp"

namespace ks_app {

struct AppState;
struct CmdEnv;

struct AppOptions {
  std::string start_folder;  // empty: the starting folder (HOME, else "/")
  SettingsPaths paths;
  // The starting folder is listed on a thread of its own while the window
  // starts (the window's start-up): `create` answers at once, and ends the
  // process itself when even "/" cannot be listed.
  bool list_in_background = false;
  // The file-system seam of the commands that copy or move; null: the
  // system's. The headless driver slows it for its tests.
  ks_core::ops::FileIo* io = nullptr;
};

class App {
 public:
  // Builds the workspace on the starting folder, falling back to "/"; the
  // error is the message for standard error when even "/" cannot be listed.
  // With `list_in_background`, the listing goes on after it answers.
  static ks_core::model::Expected<std::unique_ptr<App>> create(AppOptions options, HostPort& host);
  ~App();

  // The set-up step: reads the saved tabs, sizes and layouts and starts the
  // background threads (pumps, watcher, discovery). Runs once, on the main
  // thread, before the loop.
  void setup();

  Dispatcher& dispatcher() { return dispatcher_; }
  Shell& shell() { return shell_; }

  // One "ks" request by URI: the response to send.
  rows::Response serve_rows(std::string_view uri);

  // Saves the tabs (the exit run event and commands that change folders).
  void persist_tabs();

  // On the way out: cancels a running copy or move and waits (at most
  // EXIT_WAIT) for it to stop between two steps of its item, which leaves
  // the source, or the new target, or the old one whole, and no partial
  // behind. A step still under way at the deadline ends with the process,
  // its partial left recorded for the next commit of that name.
  // False when one had not stopped by then.
  static constexpr std::chrono::milliseconds EXIT_WAIT{5000};
  [[nodiscard]] bool end_transfers();

  // Then the other threads: cancels the search and the folder-size counts,
  // asks the pumps, the watcher, the discovery threads and the commands'
  // threads to stop, and joins them all until `deadline`. False when one was
  // still inside a system call then (reading a hung network mount): it is
  // left running, so the process must end without destructors. Runs once;
  // the destructor runs it without a deadline when nobody did.
  static constexpr std::chrono::milliseconds STOP_WAIT{2000};
  [[nodiscard]] bool stop_threads(std::chrono::steady_clock::time_point deadline);

  // The page listens for events: its first rows are drawn, so the watcher
  // may read the shown folders now.
  void page_listening();

  // A native menu item was chosen.
  void handle_menu(const std::string& id) { shell_.handle_menu(id); }
  bool network_shares() const;

 private:
  App(AppOptions options, HostPort& host);

  AppOptions options_;
  Shell shell_;
  Dispatcher dispatcher_;
  std::unique_ptr<AppState> state_;
  std::shared_ptr<ks_core::platform::DirectorySource> source_;
  std::shared_ptr<CmdEnv> env_;  // the command groups' shared state
  std::shared_ptr<ks_core::watch::ReadGate> first_reads_;
  std::shared_ptr<ks_core::watch::Wakeup> watch_wakeup_;
  // The threads this application started (the start-up listing, the pumps,
  // the watcher, the discovery threads), stopped by `stop_threads`.
  std::vector<ks_core::threads::Thread> threads_;
  bool stopped_ = false;
};

}  // namespace ks_app
