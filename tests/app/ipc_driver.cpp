// Headless command driver: runs commands through the application's own
// dispatcher over a workspace on a given folder, one per input line
// ("<name> <json arguments>"), printing one answer line each: the JSON text,
// or "error: " and the error text. Settings files go to the folder named by
// XDG_CONFIG_HOME, as in the real program.
//   ipc_driver <folder> < commands
#include <iostream>
#include <string>

#include "app/app.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: ipc_driver <folder> < commands\n";
    return 2;
  }
  ks_app::NullHost host;
  ks_app::AppOptions options;
  options.start_folder = argv[1];
  options.paths = ks_app::SettingsPaths::in(ks_app::app_data_folder());
  options.background = false;
  auto app = ks_app::App::create(std::move(options), host);
  if (!app) {
    std::cerr << app.error() << "\n";
    return 101;
  }
  (*app)->setup();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto space = line.find(' ');
    std::string name = line.substr(0, space);
    std::string payload = space == std::string::npos ? "{}" : line.substr(space + 1);
    auto reply = (*app)->dispatcher().call(name, payload);
    if (!reply) {
      std::cout << "error: " << ks_app::Dispatcher::not_found_text(name) << "\n";
    } else if (reply->ok) {
      std::cout << reply->text << "\n";
    } else {
      std::cout << "error: " << reply->text << "\n";
    }
    std::cout.flush();
  }
  return 0;
}
