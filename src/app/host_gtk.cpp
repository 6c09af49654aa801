#include "app/host_gtk.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/assets.hpp"
#include "app/rows_scheme.hpp"
#include "core/text.hpp"
#include "core/paths.hpp"
#include "platform_linux/bridges.hpp"
#include "platform_linux/font_rules.hpp"
#include "platform_linux/strip_menus.hpp"
#include "platform_linux/window_buttons.hpp"

namespace ks_app {

namespace {

constexpr std::size_t kMaxQueuedEvents = 512;
constexpr const char* kPageUri = "app://localhost/";

// Wraps the command bridge in the top frame of the page only, adding a
// per-run token, so that a message posted from any other frame is refused.
std::string bridge_script(const std::string& token) {
  return "(() => { const h = window.webkit && window.webkit.messageHandlers && "
         "window.webkit.messageHandlers.tarvelo; if (!h) return; const post = "
         "h.postMessage.bind(h); "
         "Object.defineProperty(h, 'postMessage', { value: (m) => post('" +
         token + "' + String(m)), writable: false, configurable: false }); })();";
}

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

void finish(WebKitURISchemeRequest* request, int status, const std::string& mime,
            const std::vector<std::pair<std::string, std::string>>& headers, std::string body) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::string bare_mime(const std::string& content_type) {
  return content_type.substr(0, content_type.find(';'));
}

// The folder of the web processes' module: beside the program when it runs
// from its build folder, else where it is installed relative to the program.
// None when neither holds it; the window then works without the module.
std::string web_extensions_dir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  for (const fs::path& dir : {exe.parent_path() / "web-extensions",
                              (exe.parent_path() / KS_WEB_EXTENSIONS_FROM_BIN).lexically_normal()}) {
    if (fs::is_directory(dir, ec)) return dir.string();
  }
  return {};
}

}  // namespace

// Static trampolines for the GObject signals.
struct HostCallbacks {
  static void app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    if (webkit_uri_scheme_request_get_web_view(request) != host->view_) {
      finish(request, 404, "text/plain", {}, "NotFound");
      return;
    }
    auto file = assets::serve(webkit_uri_scheme_request_get_path(request));
    if (!file) {
      finish(request, 404, "text/plain", {{"Content-Type", "text/plain; charset=utf-8"}},
             "NotFound");
      return;
    }
    std::string mime = file->mime;
    finish(request, 200, mime,
           {{"Content-Type", assets::content_type_header(mime)},
            {"Content-Security-Policy", std::string(file->policy)},
            {"X-Content-Type-Options", "nosniff"},
            {"Cache-Control", "no-cache"}},
           std::move(file->bytes));
  }

  static void ks_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    bool allowed =
        webkit_uri_scheme_request_get_web_view(request) == host->view_ && host->page_may_call();
    if (allowed) {
      if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
        const char* origin = soup_message_headers_get_one(h, "Origin");
        if (origin && std::strcmp(origin, rows::kPageOrigin.data()) != 0) allowed = false;
      }
    }
    rows::Response r = allowed && host->app_
                           ? host->app_->serve_rows(webkit_uri_scheme_request_get_uri(request))
                           : rows::respond(std::unexpected(std::string("NotFound")));
    std::string mime = bare_mime(r.headers.empty() ? "text/plain" : r.headers.front().second);
    finish(request, r.status, mime, r.headers, std::move(r.body));
  }

  static gboolean message(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
    static_cast<GtkHost*>(data)->on_message(value, reply);
    return TRUE;
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* req = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(req);
      std::string_view u = uri ? uri : "";
      // The page itself, and the data and blob frames its viewer shows.
      bool ok = host->is_page_uri(uri) || u.starts_with("data:") || u.starts_with("blob:") ||
                u == "about:blank";
      if (!ok) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
      // A new page: answers owed to the old one are dropped, and events wait
      // until the new page listens.
      ++host->page_generation_;
      host->page_listening_ = false;
    }
  }

  static gboolean key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    GtkWindow* window = GTK_WINDOW(widget);
    if (gtk_window_get_focus(window) != GTK_WIDGET(host->view_)) return FALSE;
    // The page sees every key first; WebKit hands back the keys it left
    // unhandled, and only those reach the menu's accelerators.
    if (gtk_window_propagate_key_event(window, event)) return TRUE;
    gtk_window_activate_key(window, event);
    return TRUE;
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
    auto it = host->drops_.find(context);
    if (it == host->drops_.end()) return FALSE;
    Value payload;
    payload["type"] = "drop";
    payload["paths"] = it->second;
    payload["position"] = {{"x", x}, {"y", y}};
    host->drops_.erase(it);
    host->emit("drag-drop", ks_core::jsontext::compact(payload));
    return FALSE;
  }

  static void drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                            gpointer user) {
    auto* host = static_cast<GtkHost*>(user);
    std::vector<gchar*> uris;
    for (auto& u : host->drag_uris_) uris.push_back(u.data());
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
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

GtkHost::GtkHost(GtkApplication* app, bool automation) : gapp_(app), automation_(automation) {
  gchar* uuid = g_uuid_string_random();
  token_ = std::string(uuid) + ":";
  g_free(uuid);
}

GtkHost::~GtkHost() {
  if (insets_sheet_) webkit_user_style_sheet_unref(insets_sheet_);
}

bool GtkHost::is_page_uri(const char* uri) const {
  return uri && std::string_view(uri).starts_with(kPageUri);
}

bool GtkHost::page_may_call() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return is_page_uri(uri) && !assets::is_frame_page_uri(uri);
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
      // finds the one of the last start until then.
      std::thread([fonts] { ks_platform_linux::fonts::write_font_config(fonts); }).detach();
    }
  }
  webkit_web_context_register_uri_scheme(context_, "app", HostCallbacks::app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, "ks", HostCallbacks::ks_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_secure(security, "ks");

  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, "tarvelo",
                                                                         nullptr);
  g_signal_connect(content_, "script-message-with-reply-received::tarvelo",
                   G_CALLBACK(HostCallbacks::message), this);
  const gchar* allow[] = {"app://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(token_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
  // The page's document goes to the view together with its address instead
  // of being asked for through the scheme: the page commits one round trip
  // between the processes sooner. Its scripts and style sheet still come
  // through the scheme; the document carries its policy in its own head.
  if (auto page = assets::serve("/")) {
    webkit_web_view_load_html(view_, page->bytes.c_str(), kPageUri);
  } else {
    webkit_web_view_load_uri(view_, kPageUri);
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
  // GTK's own F10 menu key would take a key the page uses.
  g_object_set(gtk_widget_get_settings(window_), "gtk-menu-bar-accel", "", nullptr);

  // The page fills the window; its title strip, the window's top row, holds
  // the menus and the window's buttons, drawn by GTK over it.
  GtkWidget* strip = ks_platform_linux::overlay_window_buttons(GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), strip);
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accel);
  std::string error;
  GtkWidget* menus = install_menu(*this, accel, app_ ? app_->shell().scale() : 100,
                                  app_ ? app_->shell().bold() : false,
                                  app_ ? app_->network_shares() : false, error);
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
  if (!jsc_value_is_string(value) || !page_may_call()) {
    webkit_script_message_reply_return_error_message(reply, "Not allowed");
    return;
  }
  gchar* raw = jsc_value_to_string(value);
  std::string text(raw ? raw : "");
  g_free(raw);
  if (!text.starts_with(token_)) {
    webkit_script_message_reply_return_error_message(reply, "Not allowed");
    return;
  }
  text.erase(0, token_.size());
  // The arguments sit one level inside the message.
  auto parsed = ks_core::jsontext::parse_bounded(text, args::MAX_DEPTH + 1);
  nlohmann::ordered_json message = std::move(parsed.json).value_or(nullptr);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "Not a command");
    return;
  }
  const std::string cmd = message["cmd"].get<std::string>();
  args::Payload payload;
  payload.too_deep = parsed.too_deep;
  if (!payload.too_deep) {
    payload.json =
        message.contains("args") ? std::move(message["args"]) : nlohmann::ordered_json::object();
  }

  if (cmd.starts_with("plugin:")) {
    static const nlohmann::ordered_json none = nlohmann::ordered_json::object();
    const nlohmann::ordered_json& a = payload.json ? *payload.json : none;
    if (cmd == "plugin:event|listen") {
      bool first = !page_listening_;
      page_listening_ = true;
      std::string id = std::to_string(++next_listener_);
      webkit_script_message_reply_return_value(
          reply, jsc_value_new_string(jsc_value_get_context(value), id.c_str()));
      if (first) flush_events();
      return;
    }
    if (cmd == "plugin:event|unlisten") {
      webkit_script_message_reply_return_value(
          reply, jsc_value_new_string(jsc_value_get_context(value), "null"));
      return;
    }
    if (cmd == "plugin:window|start_dragging") {
      // A Wayland compositor may have no pointer at all (GTK crashes asked
      // to move without one); then there is no press to follow.
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      GdkWindow* surface = gtk_widget_get_window(window_);
      // A press already released by the time the request arrives (a quick
      // click on the strip) starts no move: the window would follow the
      // pointer until the next click.
      GdkModifierType buttons = GdkModifierType(0);
      if (pointer && surface) {
        gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &buttons);
      }
      if (pointer && surface && (buttons & GDK_BUTTON1_MASK)) {
        gint x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gdk_window_begin_move_drag_for_device(surface, pointer, 1, x, y, GDK_CURRENT_TIME);
      }
      webkit_script_message_reply_return_value(
          reply, jsc_value_new_string(jsc_value_get_context(value), "null"));
      return;
    }
    if (cmd == "plugin:window|internal_toggle_maximize") {
      if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
        gtk_window_unmaximize(GTK_WINDOW(window_));
      } else {
        gtk_window_maximize(GTK_WINDOW(window_));
      }
      webkit_script_message_reply_return_value(
          reply, jsc_value_new_string(jsc_value_get_context(value), "null"));
      return;
    }
    (void)a;
    std::string refused = cmd + " not allowed";
    webkit_script_message_reply_return_error_message(reply, refused.c_str());
    return;
  }

  if (!app_) {
    webkit_script_message_reply_return_error_message(reply, "Not ready");
    return;
  }
  webkit_script_message_reply_ref(reply);
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  const std::uint64_t generation = page_generation_;
  struct Pending {
    GtkHost* host;
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    std::uint64_t generation;
    Reply answer;
  };
  bool handled = app_->dispatcher().dispatch(cmd, payload, [this, reply, js, generation](Reply r) {
    // Answers may come from worker threads: they are finished on the main one.
    auto* p = new Pending{this, reply, js, generation, std::move(r)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* pending = static_cast<Pending*>(data);
          if (pending->generation == pending->host->page_generation_) {
            if (pending->answer.ok) {
              webkit_script_message_reply_return_value(
                  pending->reply, jsc_value_new_string(pending->js, pending->answer.text.c_str()));
            } else {
              webkit_script_message_reply_return_error_message(pending->reply,
                                                               pending->answer.text.c_str());
            }
          }
          return G_SOURCE_REMOVE;
        },
        p,
        [](gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          webkit_script_message_reply_unref(pending->reply);
          g_object_unref(pending->js);
          delete pending;
        });
  });
  if (!handled) {
    webkit_script_message_reply_return_error_message(reply,
                                                     Dispatcher::not_found_text(cmd).c_str());
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
}

void GtkHost::emit(std::string_view name, std::string payload) {
  auto* event = new std::tuple<GtkHost*, std::string, std::string>(this, std::string(name),
                                                                   std::move(payload));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* e = static_cast<std::tuple<GtkHost*, std::string, std::string>*>(data);
        std::get<0>(*e)->deliver(std::get<1>(*e), std::get<2>(*e));
        return G_SOURCE_REMOVE;
      },
      event,
      [](gpointer data) {
        delete static_cast<std::tuple<GtkHost*, std::string, std::string>*>(data);
      });
}

void GtkHost::deliver(const std::string& name, const std::string& payload) {
  if (!view_ || !page_listening_) {
    queued_.emplace_back(name, payload);
    if (queued_.size() > kMaxQueuedEvents) queued_.pop_front();
    return;
  }
  std::string script = "window.__tarveloEvent && window.__tarveloEvent(" + ks_core::jsontext::compact(Value(name)) +
                       ", " + payload + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkHost::flush_events() {
  auto queued = std::move(queued_);
  queued_.clear();
  for (auto& [name, payload] : queued) deliver(name, payload);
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
                       if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         folder = ks_core::text::lossy_utf8(name);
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

std::expected<void, std::string> GtkHost::drag_out(std::vector<std::string> paths) {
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
