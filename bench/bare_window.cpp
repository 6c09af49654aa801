// The start-up peer: a bare GTK window holding one WebKitWebView that loads a
// one-line page kept inside the program, which marks itself ready the way
// Tarvelo's page does (body data-ready="true"). --automation lets
// WebKitWebDriver drive it, so bench/startup.mjs launches and times it
// exactly as it launches Tarvelo.
//   bare_window [--automation]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr const char* kPage =
    "<!doctype html><body><script>document.body.dataset.ready='true'</script></body>";

struct Bare {
  bool automation = false;
  WebKitWebView* view = nullptr;
};

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Bare*>(data)->view;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
}

void activate(GtkApplication* app, gpointer data) {
  auto* bare = static_cast<Bare*>(data);
  WebKitWebContext* context = webkit_web_context_new();
  if (bare->automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), bare);
  }
  bare->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "is-controlled-by-automation",
                                            bare->automation ? TRUE : FALSE, nullptr));
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 740);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare->view));
  webkit_web_view_load_html(bare->view, kPage, "about:blank");
  gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
  Bare bare;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) {
      bare.automation = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  GtkApplication* app = gtk_application_new("org.tarvelo.BareWindow", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), &bare);
  const int status = g_application_run(G_APPLICATION(app), kept, argv);
  g_object_unref(app);
  return status;
}
