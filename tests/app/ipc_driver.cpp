// Headless command driver: runs commands through the application's own
// dispatcher over a workspace on a given folder, one per input line
// ("<name> <json arguments>"), printing one answer line each: the JSON text,
// or "error: " and the error text. Settings files go to the folder named by
// XDG_CONFIG_HOME, as in the real program.
//   ipc_driver [--slow-writes=MS] [--hold-writes-while=PATH] <folder> < commands
// The line "wait_transfer" waits for the background transfer to end and
// prints its phase answer. With --slow-writes, every copy reads and writes
// (no clone, no kernel copy), each write waits MS milliseconds first, and a
// move always copies (its renames cross a volume), so that two instances
// are sure to overlap. With --hold-writes-while, every write also waits for
// as long as PATH exists, so a test can keep one instance mid-copy for as
// long as it needs.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "support/fs_faults.hpp"

int main(int argc, char** argv) {
  ks_test::SlowWrites slow(std::chrono::milliseconds(0));
  bool slowed = false;
  int arg = 1;
  if (arg < argc && std::strncmp(argv[arg], "--slow-writes=", 14) == 0) {
    slow.pause = std::chrono::milliseconds(std::atoi(argv[arg] + 14));
    slowed = true;
    ++arg;
  }
  if (arg < argc && std::strncmp(argv[arg], "--hold-writes-while=", 20) == 0) {
    slow.hold = argv[arg] + 20;
    slowed = true;
    ++arg;
  }
  if (argc - arg != 1) {
    std::cerr << "usage: ipc_driver [--slow-writes=MS] [--hold-writes-while=PATH] <folder> < "
                 "commands\n";
    return 2;
  }
  ks_app::NullHost host;
  ks_app::AppOptions options;
  options.start_folder = argv[arg];
  options.paths = ks_app::SettingsPaths::in(ks_app::app_data_folder());
  if (slowed) options.io = &slow;
  auto app = ks_app::App::create(std::move(options), host);
  if (!app) {
    std::cerr << app.error() << "\n";
    return 101;
  }
  (*app)->setup();
  auto& dispatcher = (*app)->dispatcher();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto space = line.find(' ');
    std::string name = line.substr(0, space);
    std::string payload = space == std::string::npos ? "{}" : line.substr(space + 1);
    if (name == "wait_transfer") {
      name = "panel_transfer_phase";
      while (dispatcher.call(name, payload)->text.find("\"run\"") != std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    auto reply = dispatcher.call(name, payload);
    if (!reply) {
      std::cout << "error: " << ks_app::Dispatcher::not_found_text(name) << "\n";
    } else if (reply->ok) {
      std::cout << reply->text << "\n";
    } else {
      std::cout << "error: " << reply->text << "\n";
    }
    std::cout.flush();
  }
  // As at the program's exit: a worker still at work then ends with the
  // process, and with nothing run after it.
  const bool transfers_ended = (*app)->end_transfers();
  const bool others_ended =
      (*app)->stop_threads(std::chrono::steady_clock::now() + ks_app::App::STOP_WAIT);
  if (!transfers_ended || !others_ended) std::_Exit(0);
  return 0;
}
