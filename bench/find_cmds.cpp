// A content search through the find commands, as the page drives them: the
// application's own dispatcher over a workspace on ROOT, its threads running
// (the watcher, the pumps) and ROOT shown in both panels, "find_start" with
// the panel's folder as the root, then "find_poll" until the answer says
// done (every millisecond; the page polls every 80 ms, which would only
// round the figure up). Prints the hits, the entries examined and the time
// from the start command to the poll that saw the search done.
//   find_cmds ROOT TEXT [--case] [--runs N]   (the best and median of N runs)
//   find_cmds gen DIR MB                      a tree of about MB megabytes of text files
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: find_cmds ROOT TEXT [--case] [--runs N] | find_cmds gen DIR MB\n");
  return 2;
}

// Lines of source-like text and prose, a few with non-ASCII letters; "needle-4711"
// in every 500th file.
int gen(const std::string& root, long megabytes) {
  static const char* kLines[] = {
      "static int parse_header(const char *buf, size_t len, struct header *out);\n",
      "    if (count > limit) return -EINVAL; /* the caller retries */\n",
      "The quick brown fox jumps over the lazy dog, and then it rests a while.\n",
      "#define BUFFER_SIZE 4096  // bytes kept per open file\n",
      "    for (i = 0; i < n; i++) total += values[i] * weights[i];\n",
      "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod.\n",
  };
  static const char* kWide[] = {
      "Grüße aus München: die Straße ist naß, der Käse schmeckt gut.\n",
      "Le café était fermé; nous avons mangé une crêpe à côté.\n",
      "Привет, мир: это строка текста для поиска.\n",
  };
  ::mkdir(root.c_str(), 0755);
  const long total = megabytes * 1000 * 1000;
  long written = 0;
  for (int n = 0; written < total; ++n) {
    const std::string dir = root + "/d" + std::to_string(n / 100);
    if (n % 100 == 0) ::mkdir(dir.c_str(), 0755);
    // Sizes from 4 KB to 1 MB, most of them small.
    const long size = 4000L << (n % 9);
    std::string body;
    body.reserve(static_cast<std::size_t>(size) + 128);
    for (unsigned k = static_cast<unsigned>(n); static_cast<long>(body.size()) < size; ++k) {
      const bool wide = n % 10 == 3 && k % 50 == 0;
      body += wide ? kWide[k % 3] : kLines[(k * 7) % 6];
    }
    if (n % 500 == 250) body.insert(body.size() / 2, "please find me: needle-4711 here\n");
    const std::string path = dir + "/f" + std::to_string(n) + (n % 3 == 0 ? ".c" : ".txt");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size())) {
      std::perror(path.c_str());
      return 1;
    }
    ::close(fd);
    written += static_cast<long>(body.size());
  }
  return 0;
}

struct Outcome {
  double ms = 0;
  std::size_t hits = 0;
  std::uint64_t scanned = 0;
};

Outcome run_once(ks_app::App& app, const std::string& text, bool case_sensitive) {
  const nlohmann::json start = {
      {"side", "left"}, {"mask", ""}, {"content", text}, {"caseSensitive", case_sensitive}};
  const auto t0 = std::chrono::steady_clock::now();
  auto started = app.dispatcher().call("find_start", start.dump());
  if (!started || !started->ok) {
    std::fprintf(stderr, "find_start failed\n");
    std::exit(1);
  }
  for (;;) {
    auto reply = app.dispatcher().call("find_poll", "{}");
    if (!reply || !reply->ok) {
      std::fprintf(stderr, "find_poll failed\n");
      std::exit(1);
    }
    const auto poll = nlohmann::json::parse(reply->text);
    if (poll["done"].get<bool>()) {
      Outcome out;
      out.ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      out.hits = poll["hits"].size();
      out.scanned = poll["scanned"].get<std::uint64_t>();
      if (!poll["error"].get<std::string>().empty()) {
        std::fprintf(stderr, "search failed: %s\n", poll["error"].get<std::string>().c_str());
        std::exit(1);
      }
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "gen") == 0) return gen(argv[2], std::atol(argv[3]));
  if (argc < 3) return usage();
  const std::string root = argv[1];
  const std::string text = argv[2];
  bool case_sensitive = false;
  int runs = 1;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--case") == 0) {
      case_sensitive = true;
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      return usage();
    }
  }
  ks_app::NullHost host;
  ks_app::AppOptions options;
  options.start_folder = root;
  char config[] = "/tmp/find-cmds.XXXXXX";
  if (::mkdtemp(config) == nullptr) return 1;
  options.paths = ks_app::SettingsPaths::in(config);
  auto app = ks_app::App::create(std::move(options), host);
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  (*app)->setup();
  (*app)->page_listening();  // as once the window has drawn its rows
  std::vector<double> times;
  Outcome last;
  for (int r = 0; r < runs; ++r) {
    last = run_once(**app, text, case_sensitive);
    times.push_back(last.ms);
  }
  std::sort(times.begin(), times.end());
  std::printf("%zu hits, %llu scanned, best %.1f ms, median %.1f ms\n", last.hits,
              static_cast<unsigned long long>(last.scanned), times.front(),
              times[times.size() / 2]);
  std::string cleanup = std::string("rm -rf '") + config + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
