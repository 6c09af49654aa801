// The application as the bench's drivers run it: its own dispatcher over a
// workspace on one folder, its threads running and the rows taken as drawn,
// and its commands called as the page calls them, an error ending the program.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/app.hpp"

namespace bench {

using Json = nlohmann::json;

// The application on `folder` (both panels), or null after saying why.
inline std::unique_ptr<ks_app::App> started_app(const std::string& folder, ks_app::NullHost& host) {
  ks_app::AppOptions options;
  options.start_folder = folder;
  options.paths = ks_app::SettingsPaths::in(ks_app::app_data_folder());
  auto app = ks_app::App::create(std::move(options), host);
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return nullptr;
  }
  (*app)->setup();
  (*app)->page_listening();  // as once the window has drawn its rows
  return std::move(*app);
}

// The command's answer as JSON text; ends the program on an error.
inline std::string call_text(ks_app::App& app, const char* name, const Json& args) {
  auto reply = app.dispatcher().call(name, args.dump());
  if (!reply || !reply->ok) {
    std::fprintf(stderr, "%s: %s\n", name, reply ? reply->text.c_str() : "no such command");
    std::exit(1);
  }
  return std::move(reply->text);
}

// The command's answer as JSON.
inline Json call(ks_app::App& app, const char* name, const Json& args) {
  return Json::parse(call_text(app, name, args));
}

}  // namespace bench
