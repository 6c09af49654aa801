// The window host: one GtkApplication window holding one WebKitWebView that
// shows the embedded page from app://localhost/, with the native menu bar
// and the window's buttons drawn by GTK in the page's title strip. The page
// learns how much of the strip they take from two style properties on its
// root, "--strip-start" and "--strip-end" (pixels), kept up to date here.
//
// The page reaches the back end in two ways: commands and events through the
// message bridge (bridge.hpp), which rides on the view's script message
// handler "tarvelo" and on scripts run in the page, and row windows,
// fetch("ks://localhost/rows/<side>/<gen>?from=&to="), answered like the
// page's own files by the schemes (host_schemes.cpp, schemes.hpp).
// Files dropped from other programs arrive as the event "drag-drop" with
// {"type":"drop","paths":[...],"position":{"x":..,"y":..}}; a pane's own
// drag let go over the view arrives as {"type":"pane","paths":[],...}, and
// the page, which knows the row it dragged, copies it as a pane's drop.
// Everything here runs on the main thread; `emit` may be called from any.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/bridge.hpp"
#include "core/threads.hpp"

namespace ks_app {

class GtkHost final : public HostPort, public bridge::WindowPort {
 public:
  GtkHost(GtkApplication* app, bool automation);
  ~GtkHost() override;

  void attach(App* app);
  App* app() const { return app_; }
  // Makes the web view and starts loading the page, before anything else of
  // the window: the web process then starts while the folders are listed
  // and the menu is built.
  void start_view();
  // Builds the window and the menu around the view made by `start_view`.
  void create_window();
  GtkWidget* window() const { return window_; }

  // HostPort
  void emit(std::string_view name, std::string payload) override;
  void set_checked(std::string_view id, bool on) override;
  void set_enabled(std::string_view id, bool on) override;
  void quit() override;
  void present() override;
  void choose_folder(std::string title,
                     std::function<void(std::optional<std::string>)> done) override;
  ks_core::model::Expected<void> drag_out(std::vector<std::string> paths) override;

  // bridge::WindowPort
  void post_to_main(std::function<void()> task) override;
  void run_in_page(const std::string& script) override;
  void start_dragging() override;
  void toggle_maximize() override;

  // Menu items by id, filled by the menu builder.
  void add_plain_item(std::string id, GtkWidget* item) {
    plain_items_.emplace(std::move(id), item);
  }
  void add_check_item(std::string id, GtkWidget* item) {
    check_items_.emplace(std::move(id), item);
  }
  void menu_activated(const std::string& id);
  bool menu_syncing() const { return syncing_marks_; }
  WebKitWebView* view() const { return view_; }

 private:
  friend struct HostCallbacks;
  // One message of the page's handler, handed to the bridge.
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  // The view shows the page and may use commands (page::may_call).
  bool page_may_call() const;
  // Tells the page how much of its title strip the GTK parts take.
  void show_strip_insets(int start, int end);

  GtkApplication* gapp_;
  bool automation_;
  App* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserStyleSheet* insets_sheet_ = nullptr;
  bridge::Bridge bridge_;
  std::multimap<std::string, GtkWidget*> plain_items_;
  std::multimap<std::string, GtkWidget*> check_items_;
  bool syncing_marks_ = false;
  std::map<GdkDragContext*, std::vector<std::string>> drops_;
  std::vector<std::string> drag_uris_;
  // Writes the web processes' font rules at start-up; joined when the host
  // goes.
  ks_core::threads::Thread font_rules_;
};

// Registers the "app" and "ks" schemes on `context` for `host`'s view, both
// as secure (the page is then a secure context).
void register_schemes(WebKitWebContext* context, GtkHost& host);

// What the menu bar shows when it is built: the interface size its size
// items mark and whether "Bold Folders" is checked. Whether the network-share
// items are offered is the feature switch's alone (`menu_entry_shown`).
struct MenuStart {
  std::uint16_t size = 100;
  bool bold = false;
};

// Builds the menu bar from the static menu table; null, with `error` set,
// when it could not be built.
GtkWidget* install_menu(GtkHost& host, GtkAccelGroup* accel, const MenuStart& start,
                        std::string& error);

}  // namespace ks_app
