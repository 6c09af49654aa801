// The Trash as the page drives it (`panel_select_all`, then `panel_trash` of
// the selection), the application's dispatcher over a workspace on DIR, timed
// inside the program from the selection to the answer; or a Trash filled
// with N entries of its own (each with its info file), for runs that start
// with a Trash already holding many items.
//   trash run DIR            prints the seconds
//   trash fill TRASHDIR N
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
using bench::Json;

int usage() {
  std::fprintf(stderr, "usage: trash run DIR | trash fill TRASHDIR N\n");
  return 2;
}

bool write_file(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && ok;
}

int fill(const std::string& bin, unsigned long n) {
  for (const char* sub : {"", "/files", "/info"}) ::mkdir((bin + sub).c_str(), 0700);
  for (unsigned long i = 0; i < n; ++i) {
    const std::string name = "held " + std::to_string(i) + ".txt";
    if (!write_file(bin + "/files/" + name, "x") ||
        !write_file(bin + "/info/" + name + ".trashinfo",
                    "[Trash Info]\nPath=/nowhere/held%20" + std::to_string(i) +
                        ".txt\nDeletionDate=2026-01-01T00:00:00\n")) {
      std::perror(name.c_str());
      return 1;
    }
  }
  return 0;
}

int run(const std::string& dir) {
  ks_app::NullHost host;
  auto app = bench::started_app(dir, host);
  if (!app) return 101;
  ks_app::App& a = *app;
  // A user presses F8 a while after the rows are shown: by then the
  // watcher's first readings of the folder are over.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const Json snapshot = call(a, "snapshot", Json::object());
  const auto t0 = std::chrono::steady_clock::now();
  const Json selected = call(a, "panel_select_all",
                             {{"side", "left"}, {"gen", snapshot["left"]["gen"]}, {"on", true}});
  (void)call(a, "panel_trash", {{"side", "left"}, {"gen", selected["left"]["gen"]}, {"name", ""}});
  const auto t1 = std::chrono::steady_clock::now();
  std::printf("%.6f\n", std::chrono::duration<double>(t1 - t0).count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "fill") == 0) {
    return fill(argv[2], std::strtoul(argv[3], nullptr, 10));
  }
  if (argc == 3 && std::strcmp(argv[1], "run") == 0) return run(argv[2]);
  return usage();
}
