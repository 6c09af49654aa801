#include "app/host_gtk.hpp"

#include <cstdio>
#include <filesystem>

#include "app/assets.hpp"
#include "app/events.hpp"
#include "app/page_origin.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "platform_linux/accel.hpp"
#include "platform_linux/bridges.hpp"
#include "platform_linux/font_rules.hpp"
#include "platform_linux/js_answer.hpp"
#include "platform_linux/strip_menus.hpp"
#include "platform_linux/window_buttons.hpp"

namespace ks_app {

namespace {

GdkPixbuf* default_icon() {
  // 32 x 32: a #007AFF square inside a 2-pixel #ECECEC border.
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      guchar* p = px + y * stride + x * 4;
      bool border = x < 2 || y < 2 || x >= 30 || y >= 30;
      p[0] = border ? 0xEC : 0x00;
      p[1] = border ? 0xEC : 0x7A;
      p[2] = border ? 0xEC : 0xFF;
      p[3] = 0xFF;
    }
  }
  return pb;
}

// The folder of the web processes' module: beside the program when it runs
// from its build folder, else where it is installed relative to the program.
// None when neither holds it; the window then works without the module.
std::string web_extensions_dir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  for (const fs::path& dir :
       {exe.parent_path() / "web-extensions",
        (exe.parent_path() / KS_WEB_EXTENSIONS_FROM_BIN).lexically_normal()}) {
    if (fs::is_directory(dir, ec)) return dir.string();
  }
  return {};
}

}  // namespace

// Static trampolines for the GObject signals.
struct HostCallbacks {
  static gboolean message(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
    static_cast<GtkHost*>(data)->on_message(value, reply);
    return TRUE;
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* req = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(req);
      if (!page::may_navigate(uri ? uri : "")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) host->bridge_.page_committed();
  }

  static gboolean key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    GtkWindow* window = GTK_WINDOW(widget);
    if (gtk_window_get_focus(window) != GTK_WIDGET(host->view_)) return FALSE;
    // The page sees every key first; WebKit hands back the keys it left
    // unhandled, and only those reach the menu's accelerators.
    if (gtk_window_propagate_key_event(window, event)) return TRUE;
    if (!gtk_window_activate_key(window, event)) activate_by_us_key(window, event);
    return TRUE;
  }

  // On a layout without Latin letters GTK finds no key for a chord named
  // with a letter; the key then stands for its place on a US keyboard.
  static void activate_by_us_key(GtkWindow* window, GdkEventKey* event) {
    gunichar typed = gdk_keyval_to_unicode(event->keyval);
    if (!g_unichar_isalpha(typed) || g_unichar_get_script(typed) == G_UNICODE_SCRIPT_LATIN) return;
    std::string name(ks_platform_linux::accel::us_key_name(event->hardware_keycode));
    if (name.empty()) return;
    auto mods = GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask());
    gtk_accel_groups_activate(G_OBJECT(window), gdk_keyval_from_name(name.c_str()), mods);
  }

  static void drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint,
                                 GtkSelectionData* data, guint, guint, gpointer user) {
    auto* host = static_cast<GtkHost*>(user);
    if (gtk_drag_get_source_widget(context) != nullptr) return;  // our own drag
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    std::vector<std::string> paths;
    for (gchar** u = uris; *u; ++u) {
      gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
      if (path) paths.push_back(ks_core::text::lossy_utf8(path));
      g_free(path);
    }
    g_strfreev(uris);
    host->drops_[context] = std::move(paths);
  }

  static gboolean drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint,
                            gpointer user) {
    auto* host = static_cast<GtkHost*>(user);
    // A drag of ours is a pane's rows: the page, which knows the row it
    // dragged, copies it as a drop from that pane when it lands on the other.
    if (gtk_drag_get_source_widget(context) != nullptr) {
      events::send(*host, events::DRAG_DROP,
                   {"pane", std::vector<std::string>{}, events::Json::array({x, y})});
      return FALSE;
    }
    auto it = host->drops_.find(context);
    if (it == host->drops_.end()) return FALSE;
    std::vector<std::string> paths = std::move(it->second);
    host->drops_.erase(it);
    events::send(*host, events::DRAG_DROP, {"drop", paths, events::Json::array({x, y})});
    return FALSE;
  }

  // Without a compositor the drag icon's window uncovers the view as it
  // moves, and the view's newer renderer leaves what it uncovered unpainted
  // until its next frame: each step of a drag of ours over it asks for one.
  static gboolean drag_motion(GtkWidget* view, GdkDragContext* context, gint, gint, guint,
                              gpointer) {
    if (gtk_drag_get_source_widget(context) != nullptr) gtk_widget_queue_draw(view);
    return FALSE;
  }

  // The last place the icon left, as the pointer leaves the view or the drag
  // ends elsewhere.
  static void drag_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer) {
    if (gtk_drag_get_source_widget(context) != nullptr) gtk_widget_queue_draw(view);
  }

  static void drag_end(GtkWidget*, GdkDragContext*, gpointer user) {
    gtk_widget_queue_draw(GTK_WIDGET(static_cast<GtkHost*>(user)->view_));
  }

  static void drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                            gpointer user) {
    auto* host = static_cast<GtkHost*>(user);
    std::vector<gchar*> uris;
    for (auto& u : host->drag_uris_) uris.push_back(u.data());
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
  }

  // The engine's own menu (Back, Forward, Reload, Inspect…) never shows:
  // the page draws the window's menus.
  static gboolean context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                               gpointer) {
    return TRUE;
  }

  // The close button, the window manager's close and Alt+F4 end the program
  // the way the Quit command does, saving what it saves on the way out.
  static gboolean close_request(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkHost*>(data)->quit();
    return TRUE;
  }

  static void view_close(WebKitWebView*, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    if (host->window_) gtk_widget_destroy(host->window_);
  }

  static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkHost*>(data)->view_;
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                 gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Tarvelo");
    webkit_application_info_set_version(info, 0, 1, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
  }
};

GtkHost::GtkHost(GtkApplication* app, bool automation)
    : gapp_(app), automation_(automation), bridge_(*this, bridge::new_token()) {}

GtkHost::~GtkHost() {
  if (insets_sheet_) webkit_user_style_sheet_unref(insets_sheet_);
}

void GtkHost::attach(App* app) {
  app_ = app;
  bridge_.attach(app ? &app->dispatcher() : nullptr);
  bridge_.on_listening([app] {
    if (app) app->page_listening();
  });
}

bool GtkHost::page_may_call() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return page::may_call(uri ? uri : "");
}

void GtkHost::start_view() {
  context_ = webkit_web_context_new();
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(HostCallbacks::automation_started),
                     this);
  }
  // The web processes' module points their fontconfig at rules that spare
  // WebKit its slow lookups of the page's font names that this system lacks
  // (platform_linux/font_rules.hpp).
  if (const std::string dir = web_extensions_dir(); !dir.empty()) {
    webkit_web_context_set_web_extensions_directory(context_, dir.c_str());
    const char* cache = g_get_user_cache_dir();
    const std::string fonts = ks_platform_linux::fonts::font_config_path(
        cache && *cache ? ks_core::paths::join(cache, kAppId) : "");
    if (!fonts.empty()) {
      webkit_web_context_set_web_extensions_initialization_user_data(
          context_, g_variant_new_string(fonts.c_str()));
      // Worked out off the main thread (it loads this process's fontconfig);
      // the web process looks for the file only once it has started, and
      // finds the one of the last start until then (and for good when no
      // thread can be had).
      if (auto t = ks_core::threads::start(
              "ks-font-rules", [fonts] { ks_platform_linux::fonts::write_font_config(fonts); })) {
        font_rules_ = std::move(*t);
      }
    }
  }
  register_schemes(context_, *this);

  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, "tarvelo",
                                                                         nullptr);
  g_signal_connect(content_, "script-message-with-reply-received::tarvelo",
                   G_CALLBACK(HostCallbacks::message), this);
  const gchar* allow[] = {"app://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_.page_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_,
                   "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("TARVELO_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(
      settings, g_getenv("TARVELO_CONSOLE") != nullptr);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(HostCallbacks::decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(HostCallbacks::load_changed), this);
  g_signal_connect(view_, "close", G_CALLBACK(HostCallbacks::view_close), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(HostCallbacks::drag_data_received),
                   this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(HostCallbacks::drag_drop), this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(HostCallbacks::drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(HostCallbacks::drag_leave), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(HostCallbacks::context_menu), this);
  // The page's document goes to the view together with its address instead
  // of being asked for through the scheme: the page commits one round trip
  // between the processes sooner. Its scripts and style sheet still come
  // through the scheme; the document carries its policy in its own head.
  if (auto page = assets::serve("/")) {
    webkit_web_view_load_html(view_, page->bytes.c_str(), std::string(page::kUri).c_str());
  } else {
    webkit_web_view_load_uri(view_, std::string(page::kUri).c_str());
  }
}

void GtkHost::create_window() {
  window_ = gtk_application_window_new(gapp_);
  gtk_window_set_title(GTK_WINDOW(window_), "Tarvelo");
  gtk_window_set_default_size(GTK_WINDOW(window_), 1100, 740);
  // The page draws its own title strip (drag and double-click come back
  // through the window built-ins), so the system title bar is replaced by an
  // empty one; GTK draws the window's buttons over the strip (see below).
  GtkWidget* no_titlebar = gtk_event_box_new();
  gtk_widget_set_size_request(no_titlebar, -1, 0);
  gtk_widget_show(no_titlebar);
  gtk_window_set_titlebar(GTK_WINDOW(window_), no_titlebar);
  // The standard icon is every window's default; the chosen variant, when
  // there is one, is set on this window by the icon bridge.
  GdkPixbuf* icon = default_icon();
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
  ks_platform_linux::appicon::set_icon_source(ks_platform_linux::appicon::bundled_icon);
  ks_platform_linux::appicon::set_window(GTK_WINDOW(window_));
  g_signal_connect(window_, "key-press-event", G_CALLBACK(HostCallbacks::key_press), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(HostCallbacks::close_request), this);
  g_signal_connect(window_, "drag-data-get", G_CALLBACK(HostCallbacks::drag_data_get), this);
  g_signal_connect(window_, "drag-end", G_CALLBACK(HostCallbacks::drag_end), this);
  // GTK's own F10 menu key would take a key the page uses.
  g_object_set(gtk_widget_get_settings(window_), "gtk-menu-bar-accel", "", nullptr);

  // The page fills the window; its title strip, the window's top row, holds
  // the menus and the window's buttons, drawn by GTK over it.
  GtkWidget* strip = ks_platform_linux::overlay_window_buttons(GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), strip);
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accel);
  std::string error;
  MenuStart start;
  if (app_) {
    start = {.size = app_->shell().scale(), .bold = app_->shell().bold()};
  }
  GtkWidget* menus = install_menu(*this, accel, start, error);
  if (menus) {
    ks_platform_linux::place_menu_bar(strip, menus);
  } else {
    std::fprintf(stderr, "ks-app: menu was not installed: %s\n", error.c_str());
  }
  g_object_unref(accel);
  ks_platform_linux::watch_strip_insets(strip, [this](ks_platform_linux::StripInsets insets) {
    show_strip_insets(insets.start, insets.end);
  });
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void GtkHost::show_strip_insets(int start, int end) {
  // A style sheet of the page's own frame rather than a script: it holds for
  // every document the view loads from its first layout on.
  const std::string css = ":root { --strip-start: " + std::to_string(start) +
                          "px; --strip-end: " + std::to_string(end) + "px; }";
  if (insets_sheet_) {
    webkit_user_content_manager_remove_style_sheet(content_, insets_sheet_);
    webkit_user_style_sheet_unref(insets_sheet_);
  }
  const gchar* allow[] = {"app://localhost/*", nullptr};
  insets_sheet_ = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_STYLE_LEVEL_AUTHOR, allow, nullptr);
  webkit_user_content_manager_add_style_sheet(content_, insets_sheet_);
}

void GtkHost::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  std::optional<std::string> text;
  if (jsc_value_is_string(value)) {
    gchar* raw = jsc_value_to_string(value);
    text = raw ? raw : "";
    g_free(raw);
  }
  webkit_script_message_reply_ref(reply);
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  bridge_.receive(std::move(text), page_may_call(), [reply, js](std::optional<Reply> r) {
    if (r && r->ok) {
      ks_platform_linux::js::give_string(js, r->text, [reply](JSCValue* answer) {
        webkit_script_message_reply_return_value(reply, answer);
      });
    } else if (r) {
      webkit_script_message_reply_return_error_message(reply, r->text.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
}

void GtkHost::emit(std::string_view name, std::string payload) {
  bridge_.emit(name, std::move(payload));
}

void GtkHost::post_to_main(std::function<void()> task) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkHost::run_in_page(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkHost::start_dragging() {
  // A Wayland compositor may have no pointer at all (GTK crashes asked to
  // move without one); then there is no press to follow.
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkWindow* surface = gtk_widget_get_window(window_);
  // A press already released by the time the request arrives (a quick click
  // on the strip) starts no move: the window would follow the pointer until
  // the next click.
  GdkModifierType buttons = GdkModifierType(0);
  if (pointer && surface) {
    gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &buttons);
  }
  if (pointer && surface && (buttons & GDK_BUTTON1_MASK)) {
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gdk_window_begin_move_drag_for_device(surface, pointer, 1, x, y, GDK_CURRENT_TIME);
  }
}

void GtkHost::toggle_maximize() {
  if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  } else {
    gtk_window_maximize(GTK_WINDOW(window_));
  }
}

void GtkHost::set_checked(std::string_view id, bool on) {
  syncing_marks_ = true;
  auto [b, e] = check_items_.equal_range(std::string(id));
  for (auto it = b; it != e; ++it)
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second), on);
  syncing_marks_ = false;
}

void GtkHost::set_enabled(std::string_view id, bool on) {
  auto [b, e] = plain_items_.equal_range(std::string(id));
  for (auto it = b; it != e; ++it) gtk_widget_set_sensitive(it->second, on);
}

void GtkHost::menu_activated(const std::string& id) {
  if (syncing_marks_ || !app_) return;
  app_->handle_menu(id);
}

void GtkHost::quit() { g_application_quit(G_APPLICATION(gapp_)); }

void GtkHost::present() {
  if (!window_) return;
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void GtkHost::choose_folder(std::string title,
                            std::function<void(std::optional<std::string>)> done) {
  if (auto hooked = test_folder_pick()) {
    done(*hooked);
    return;
  }
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window_),
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
  auto* cb = new std::function<void(std::optional<std::string>)>(std::move(done));
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* fn = static_cast<std::function<void(std::optional<std::string>)>*>(data);
                     std::optional<std::string> folder;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // The name's own bytes: a folder whose name is not
                       // UTF-8 opens as it is.
                       if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         folder = std::string(name);
                         g_free(name);
                       }
                     }
                     (*fn)(std::move(folder));
                     delete fn;
                     g_object_unref(d);
                   }),
                   cb);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

ks_core::model::Expected<void> GtkHost::drag_out(std::vector<std::string> paths) {
  drag_uris_.clear();
  for (const auto& p : paths) {
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    if (uri) drag_uris_.emplace_back(uri);
    g_free(uri);
  }
  if (drag_uris_.empty()) return std::unexpected(std::string("nothing to drag"));
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  GdkDragContext* ctx =
      gtk_drag_begin_with_coordinates(window_, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  if (!ctx) return std::unexpected(std::string("the drag could not start"));
  return {};
}

}  // namespace ks_app
