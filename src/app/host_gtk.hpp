// The window host: one GtkApplication window holding one WebKitWebView that
// shows the embedded page from app://localhost/, with the native menu bar
// and the window's buttons drawn by GTK in the page's title strip. The page
// learns how much of the strip they take from two style properties on its
// root, "--strip-start" and "--strip-end" (pixels), kept up to date here.
//
// The page speaks to the back end only through three channels:
//  - commands: window.webkit.messageHandlers.tarvelo.postMessage(
//      JSON.stringify({cmd, args})) resolves to the answer's JSON text or
//    rejects with the error text. Besides the program's commands the bridge
//    answers four host built-ins: "plugin:event|listen" {event} (a listener
//    id), "plugin:event|unlisten", "plugin:window|start_dragging" and
//    "plugin:window|internal_toggle_maximize".
//  - rows: fetch("ks://localhost/rows/<side>/<gen>?from=&to=").
//  - events: the host calls window.__tarveloEvent(name, payload); events wait
//    in a queue until the page has made its first "plugin:event|listen" call.
//    Files dropped from other programs arrive as "drag-drop" with
//    {"type":"drop","paths":[...],"position":{"x":..,"y":..}}.
// Everything here runs on the main thread; `emit` may be called from any.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"

namespace ks_app {

class GtkHost final : public HostPort {
 public:
  GtkHost(GtkApplication* app, bool automation);
  ~GtkHost() override;

  void attach(App* app) { app_ = app; }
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
  std::expected<void, std::string> drag_out(std::vector<std::string> paths) override;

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
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void answer(WebKitScriptMessageReply* reply, std::uint64_t generation, const Reply& r);
  void deliver(const std::string& name, const std::string& payload);
  void flush_events();
  bool is_page_uri(const char* uri) const;
  // The page is shown and may use commands and row windows: an embedded
  // page other than the PDF frame's.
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
  std::uint64_t page_generation_ = 0;
  bool page_listening_ = false;
  std::uint64_t next_listener_ = 0;
  std::deque<std::pair<std::string, std::string>> queued_;
  std::multimap<std::string, GtkWidget*> plain_items_;
  std::multimap<std::string, GtkWidget*> check_items_;
  bool syncing_marks_ = false;
  std::map<GdkDragContext*, std::vector<std::string>> drops_;
  std::vector<std::string> drag_uris_;
  std::string token_;
};

// Builds the menu bar from the static menu table; null, with `error` set,
// when it could not be built.
GtkWidget* install_menu(GtkHost& host, GtkAccelGroup* accel, std::uint16_t size, bool bold,
                        bool network_shares, std::string& error);

}  // namespace ks_app
