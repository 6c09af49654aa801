// Tarvelo's entry point: builds the application state on the starting
// folder, then runs the GTK application with its one window.
//   tarvelo [--automation] [folder ...]
// --automation lets WebKitWebDriver drive the window (tests only).
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/app.hpp"
#include "app/host_gtk.hpp"
#include "app/services.hpp"
#include "core/ops.hpp"

namespace {

struct Run {
  ks_app::GtkHost* host = nullptr;
  ks_app::AppOptions options;
  std::unique_ptr<ks_app::App> app;
  // Every thread of the application ended in time, so the program may end
  // the ordinary way.
  bool threads_ended = true;
};

// The web process is started first and comes up while the application state
// is built (the settings read, the folders listed on a thread of their own)
// and the menu made; the page asks for that state only once it runs.
void on_startup(GApplication*, gpointer data) {
  auto* run = static_cast<Run*>(data);
  run->host->start_view();
  auto app = ks_app::App::create(std::move(run->options), *run->host);
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    std::fflush(nullptr);
    std::_Exit(101);
  }
  run->app = std::move(*app);
  run->host->attach(run->app.get());
  run->app->setup();
  run->host->create_window();
}

void on_activate(GApplication*, gpointer data) { static_cast<Run*>(data)->host->present(); }

void on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
  auto* run = static_cast<Run*>(data);
  std::vector<std::string> urls;
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    urls.emplace_back(uri);
    g_free(uri);
  }
  run->app->shell().handle_opened(urls);
  run->host->present();
}

// Quit, F10 and the window's close button all end here. The threads are
// stopped last, each wait bounded: at most EXIT_WAIT for a transfer, then
// STOP_WAIT for the rest.
void on_shutdown(GApplication*, gpointer data) {
  auto* run = static_cast<Run*>(data);
  const bool transfers_ended = run->app->end_transfers();
  run->app->persist_tabs();
  const bool others_ended =
      run->app->stop_threads(std::chrono::steady_clock::now() + ks_app::App::STOP_WAIT);
  run->threads_ended = transfers_ended && others_ended;
}

// The configuration is built on a thread of its own with an 8 MiB stack;
// here it holds nothing that can fail, but the start-up keeps that shape.
bool build_configuration() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr, [](void*) -> void* { return nullptr; }, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ks_core::ops::allow_many_open_files();
  bool automation = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--automation") == 0) {
      automation = true;
      continue;
    }
    if (i > 0 && ks_app::services::names_other_host(argv[i])) continue;
    args.push_back(argv[i]);
  }
  args.push_back(nullptr);

  ks_app::AppOptions options;
  options.paths = ks_app::SettingsPaths::in(ks_app::app_data_folder());
  options.list_in_background = true;
  build_configuration();

  // Without a session bus (or when driven by tests) the program does not try
  // to be the single instance.
  GApplicationFlags flags = G_APPLICATION_HANDLES_OPEN;
  if (automation || !g_getenv("DBUS_SESSION_BUS_ADDRESS"))
    flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
  GtkApplication* gapp = gtk_application_new(std::string(ks_app::kAppId).c_str(), flags);
  auto host = std::make_unique<ks_app::GtkHost>(gapp, automation);
  Run run{host.get(), std::move(options), nullptr};
  g_signal_connect(gapp, "startup", G_CALLBACK(on_startup), &run);
  g_signal_connect(gapp, "activate", G_CALLBACK(on_activate), &run);
  g_signal_connect(gapp, "open", G_CALLBACK(on_open), &run);
  g_signal_connect(gapp, "shutdown", G_CALLBACK(on_shutdown), &run);
  int status =
      g_application_run(G_APPLICATION(gapp), static_cast<int>(args.size()) - 1, args.data());
  if (!run.threads_ended) {
    // A thread still inside a slow system call (a hung network mount) holds
    // the application state: it cannot be pulled from under it. Everything
    // the program saves is written by now, so the process ends without
    // running destructors.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  run.app.reset();
  host.reset();
  g_object_unref(gapp);
  return status;
}
