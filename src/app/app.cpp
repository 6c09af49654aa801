#include "app/app.hpp"

#include <cstdio>

#include "app/settings.hpp"
#include "app/tabs_file.hpp"

namespace ks_app {

// The workspace and everything that needs it; filled in as the core lands.
struct App::Model {};

App::App(AppOptions options, HostPort& host)
    : options_(std::move(options)), shell_(options_.paths, host), model_(std::make_unique<Model>()) {}

App::~App() = default;

std::expected<std::unique_ptr<App>, std::string> App::create(AppOptions options, HostPort& host) {
  std::unique_ptr<App> app(new App(std::move(options), host));
  wire_shell(app->dispatcher_, app->shell_);
  return app;
}

void App::setup() {
  const auto& p = shell_.paths();
  auto saved = tabs_file::read_tabs(p.tabs);
  if (saved && wizard_needed(p.wizard)) shell_.hold_tabs(std::move(saved));
  shell_.set_scale_initial(ui_scale::read_scale(p.scale));
  shell_.set_bold_initial(read_bold(p.bold));
}

rows::Response App::serve_rows(std::string_view uri) {
  auto req = rows::parse_uri(uri);
  if (!req) return rows::respond(std::unexpected(req.error()));
  return rows::respond(std::unexpected(std::string("NotFound")));
}

bool App::network_shares() const { return false; }

void App::persist_tabs() {
  shell_.persist_tabs([]() -> std::optional<tabs_file::TabDump> { return std::nullopt; });
}

}  // namespace ks_app
