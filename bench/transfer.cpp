// The background copy or move as the page drives it, through the program's
// own command dispatcher, with the application's threads running (the
// watcher, the pumps) and the source shown in the left panel, the target in
// the right one: select every row of the left panel, ask for the plan, start
// the transfer into the right panel's folder, and wait for its phase to end.
//   transfer gen DIR N BYTES        creates DIR holding N files of BYTES each
//   transfer run [--move] SRC DST   prints the seconds from the selection to
//                                   the end of the transfer of SRC's rows to DST
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app_driver.hpp"

namespace {

using bench::call;
using bench::call_text;
using bench::Json;

int usage() {
  std::fprintf(stderr, "usage: transfer gen DIR N BYTES | transfer run [--move] SRC DST\n");
  return 2;
}

int gen(const std::string& dir, unsigned long n, std::size_t bytes) {
  if (::mkdir(dir.c_str(), 0755) != 0) return std::perror(dir.c_str()), 1;
  std::string data(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>('a' + (i * 7) % 26);
  for (unsigned long i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/photo_%06lu.jpg", i);
    const int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::perror(name), 1;
    data[0] = static_cast<char>('0' + i % 10);  // no two neighbours alike
    if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) return 1;
    ::close(fd);
  }
  return 0;
}

int run(bool move, const std::string& src, const std::string& dst) {
  ks_app::NullHost host;
  auto app = bench::started_app(src, host);
  if (!app) return 101;
  ks_app::App& a = *app;
  (void)call(a, "panel_cd", {{"side", "right"}, {"path", dst}});
  // A user presses F5 a while after the rows are shown: by then the
  // watcher's first readings of both folders are over.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const Json snapshot = call(a, "snapshot", Json::object());
  const auto t0 = std::chrono::steady_clock::now();
  Json selected = call(a, "panel_select_all",
                       {{"side", "left"}, {"gen", snapshot["left"]["gen"]}, {"on", true}});
  const Json gen = selected["left"]["gen"];
  // F5 and F6 hold the watcher's re-listings back until the transfer ends.
  // The answers the page would read are not parsed here: that is the web
  // process's work, not the back end's.
  (void)call_text(a, "panel_hold_refresh", {{"on", true}});
  (void)call_text(a, "panel_transfer_plan",
                  {{"side", "left"}, {"gen", gen}, {"dest", dst}, {"name", ""}});
  (void)call_text(a, "panel_transfer_start",
                  {{"side", "left"},
                   {"gen", gen},
                   {"dest", dst},
                   {"moveItems", move},
                   {"preserve", true},
                   {"name", ""},
                   {"choices", Json::array()}});
  // The page learns the end from the pump's event; the phase command is the
  // same record, read here every millisecond.
  Json phase;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    phase = call(a, "panel_transfer_phase", Json::object());
  } while (phase["phase"] == "run");
  const auto t1 = std::chrono::steady_clock::now();
  (void)call(a, "panel_hold_refresh", {{"on", false}});
  if (phase["phase"] != "done" || phase["error"] != "") {
    std::fprintf(stderr, "transfer: %s %s\n", phase["phase"].dump().c_str(),
                 phase["error"].dump().c_str());
    return 1;
  }
  std::printf("%.6f\n", std::chrono::duration<double>(t1 - t0).count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "gen") == 0) {
    return gen(argv[2], std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10));
  }
  if (argc >= 4 && std::strcmp(argv[1], "run") == 0) {
    const bool move = argc == 5 && std::strcmp(argv[2], "--move") == 0;
    if (argc == 5 && !move) return usage();
    return run(move, argv[argc - 2], argv[argc - 1]);
  }
  return usage();
}
