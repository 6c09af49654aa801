// The shell's managed state: interface size, bold folders, the tabs held for
// the access wizard, the opened folder, the in-app file clipboard.
// Every guarded value has its own mutex and no code holds two of them at once;
// events are emitted only after the value's lock is released.
//
// `HostPort` is what the shell asks of the window host: the GTK host
// implements it, tests and the headless driver use `NullHost` or a recorder.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.hpp"
#include "app/services.hpp"
#include "app/settings.hpp"
#include "app/tabs_file.hpp"
#include "core/model.hpp"

namespace ks_app {

class HostPort {
 public:
  virtual ~HostPort() = default;
  // Sends `name` with the JSON text `payload` to the page.
  virtual void emit(std::string_view name, std::string payload) = 0;
  // Check mark and enabled state of menu items by id (every item with it).
  virtual void set_checked(std::string_view id, bool on) { (void)id, (void)on; }
  virtual void set_enabled(std::string_view id, bool on) { (void)id, (void)on; }
  virtual void quit() {}
  // Brings the main window forward (un-minimise, show, focus).
  virtual void present() {}
  // Shows the folder dialog; `done` gets the chosen folder or nothing.
  virtual void choose_folder(std::string title,
                             std::function<void(std::optional<std::string>)> done);
  // Opens a web address or file URI with its default application.
  virtual ks_core::model::Expected<void> open_uri(const std::string& uri);
  // Starts a native drag of files out of the window.
  virtual ks_core::model::Expected<void> drag_out(std::vector<std::string> paths) {
    (void)paths;
    return std::unexpected(std::string("no window"));
  }
};

// A host without a window: events are dropped, the folder dialog answers the
// test hook's folder (TARVELO_TEST_PICK_FOLDER) or nothing.
class NullHost : public HostPort {
 public:
  void emit(std::string_view, std::string) override {}
};

// The folder the test hook names, when set: the dialog is not shown.
std::optional<std::optional<std::string>> test_folder_pick();

class Shell {
 public:
  Shell(SettingsPaths paths, HostPort& host);

  const SettingsPaths& paths() const { return paths_; }
  HostPort& host() { return host_; }

  // Interface size and bold folders. Applying one takes effect whether or not
  // its file could be saved; the answer is the save's.
  std::uint16_t scale();
  void set_scale_initial(std::uint16_t size);
  ks_core::model::Status apply_scale(std::uint16_t size);
  bool bold();
  void set_bold_initial(bool on);
  ks_core::model::Status apply_bold(bool on);
  // The menu's own items: true when the shell handled the id.
  void handle_menu(std::string_view id);

  // Tabs held back until the folder-access wizard is closed.
  void hold_tabs(std::optional<tabs_file::TabDump> dump);
  std::optional<tabs_file::TabDump> take_pending();
  bool tabs_held();
  // Saves `dump` to "tabs.json" unless tabs are held back; the dump is built
  // by the caller (under the workspace lock) only when `wanted` says so.
  void persist_tabs(const std::function<std::optional<tabs_file::TabDump>()>& dump);
  // What reading "tabs.json" at start-up found: a damaged file is kept beside
  // before the first save over it.
  void guard_tabs(ks_core::files::Found found);

  // Tells the page of a save that failed where no answer carries it (the
  // tabs, a menu's choice, a command whose answer is the panels it changed):
  // a "settings-unsaved" event whose payload names the file and the
  // system's word for the failure.
  void tell_unsaved(const std::string& path, const ks_core::model::CoreError& error);

  // Tells of a settings file kept beside before it was written over: one
  // line on standard error and a "settings-kept" event for the page, whose
  // payload names the file and the kept copy.
  ks_core::files::WriteGuard::Reported kept_reporter();

  services::OpenedFolder& opened() { return opened_; }
  // The "open" run event: stores the folder, tells the page, raises the window.
  void handle_opened(const std::vector<std::string>& urls);

  // The in-app file clipboard.
  std::vector<std::string> clip();
  void set_clip(std::vector<std::string> paths);

 private:
  SettingsPaths paths_;
  HostPort& host_;
  std::mutex scale_mu_;
  std::uint16_t scale_ = 100;
  std::mutex bold_mu_;
  bool bold_ = false;
  std::mutex pending_mu_;
  std::optional<tabs_file::TabDump> pending_;
  ks_core::files::WriteGuard tabs_guard_;
  std::mutex clip_mu_;
  std::vector<std::string> clip_;
  services::OpenedFolder opened_;
};

// The three Help links.
std::optional<std::string> link_address(std::string_view id);

}  // namespace ks_app
