// Folder sizes the way the window gets them: the application with its
// threads running (the watcher, the pumps), both panels on the tree's parent
// folder; "panel_select" with its count option on the tree's row, then the
// count pump's "listing" events every 40 ms until one says the count is
// over, which is when the window shows the row's size.
//   sizes gen DIR      1 000 000 files in 20 020 folders below DIR; the files
//                      are sparse (no blocks), 0 to 8 KiB long; prints their
//                      total length
//   sizes count DIR    prints the size the panel shows for DIR, in bytes
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "core/paths.hpp"

namespace {

using namespace ks_core;

int usage() {
  std::fprintf(stderr, "usage: sizes gen DIR | count DIR\n");
  return 2;
}

constexpr int TOPS = 20;
constexpr int MIDS = 1000;
constexpr int FILES = 50;

int gen(const std::string& root) {
  ::mkdir(root.c_str(), 0755);
  std::vector<std::thread> threads;
  std::vector<unsigned long long> totals(TOPS, 0);
  std::vector<int> failed(TOPS, 0);
  for (int a = 0; a < TOPS; ++a) {
    threads.emplace_back([&, a] {
      const std::string top = root + "/top" + std::to_string(a);
      ::mkdir(top.c_str(), 0755);
      for (int b = 0; b < MIDS; ++b) {
        const std::string dir = top + "/dir" + std::to_string(b);
        ::mkdir(dir.c_str(), 0755);
        for (int c = 0; c < FILES; ++c) {
          const unsigned n = static_cast<unsigned>((a * MIDS + b) * FILES + c);
          const off_t size = static_cast<off_t>((n * 2654435761u) % 8192);
          const std::string file = dir + "/file" + std::to_string(c) + ".dat";
          const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          if (fd < 0 || ::ftruncate(fd, size) != 0) failed[a] = 1;
          if (fd >= 0) ::close(fd);
          totals[a] += static_cast<unsigned long long>(size);
        }
      }
    });
  }
  unsigned long long total = 0;
  for (int a = 0; a < TOPS; ++a) {
    threads[a].join();
    total += totals[a];
    if (failed[a]) {
      std::perror("gen");
      return 1;
    }
  }
  std::printf("%llu\n", total);
  return 0;
}

// Keeps the listing events' snapshots for the waiting thread, as the page
// takes them.
class Listings : public ks_app::HostPort {
 public:
  void emit(std::string_view name, std::string payload) override {
    if (name != "listing") return;
    std::lock_guard lock(mu_);
    last_ = nlohmann::json::parse(payload);
    arrived_.notify_all();
  }
  // Waits for a listing sent after the snapshot numbered `after` in which the
  // left panel counts no more; its bytes selected.
  std::uint64_t wait_counted(std::uint64_t after) {
    std::unique_lock lock(mu_);
    arrived_.wait(lock, [&] {
      return last_.is_object() && last_["seq"].get<std::uint64_t>() > after &&
             !last_["left"]["counting"].get<bool>();
    });
    return last_["left"]["selected_bytes"].get<std::uint64_t>();
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  nlohmann::json last_;
};

nlohmann::json call(ks_app::App& app, const char* name, const nlohmann::json& args) {
  auto reply = app.dispatcher().call(name, args.dump());
  if (!reply || !reply->ok) {
    std::fprintf(stderr, "%s: %s\n", name, reply ? reply->text.c_str() : "no such command");
    std::exit(1);
  }
  return nlohmann::json::parse(reply->text);
}

int count(const std::string& given) {
  char* real = ::realpath(given.c_str(), nullptr);
  if (real == nullptr) {
    std::perror("sizes");
    return 1;
  }
  const std::string dir = real;
  std::free(real);
  const auto parent = paths::parent(dir);
  const auto name = paths::file_name(dir);
  if (!parent || !name) return usage();
  char config[] = "/tmp/sizes-bench.XXXXXX";
  if (::mkdtemp(config) == nullptr) return 1;
  Listings host;
  ks_app::AppOptions options;
  options.start_folder = *parent;
  options.paths = ks_app::SettingsPaths::in(config);
  auto app = ks_app::App::create(std::move(options), host);
  if (!app) return std::fprintf(stderr, "%s\n", app.error().c_str()), 1;
  (*app)->setup();
  (*app)->page_listening();  // as once the window has drawn its rows
  ks_app::App& a = **app;
  const auto shown = call(a, "snapshot", nlohmann::json::object());
  const auto cursor = call(a, "panel_set_cursor",
                           {{"side", "left"}, {"name", *name}, {"gen", shown["left"]["gen"]}});
  const auto started = call(a, "panel_select",
                            {{"side", "left"},
                             {"index", cursor["left"]["focus_index"]},
                             {"gen", cursor["left"]["gen"]},
                             {"calcDir", true}});
  const std::uint64_t bytes = host.wait_counted(started["snapshot"]["seq"].get<std::uint64_t>());
  std::printf("%llu\n", static_cast<unsigned long long>(bytes));
  const std::string cleanup = std::string("rm -rf '") + config + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  if (std::strcmp(argv[1], "gen") == 0) return gen(argv[2]);
  if (std::strcmp(argv[1], "count") == 0) return count(argv[2]);
  return usage();
}
