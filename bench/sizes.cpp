// Folder sizes the way the window gets them: a Workspace over the
// application's reader, listing the tree's parent folder; `start_count` on
// the tree's row (what `panel_select` with its count option and
// `panel_calc_dirs` do); the count pump painting every 40 ms until the row's
// size is known, which is when the window's "listing" event shows it.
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
#include <string>
#include <thread>
#include <vector>

#include "core/paths.hpp"
#include "core/workspace.hpp"
#include "platform_linux/source.hpp"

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
  auto made = workspace::Workspace::create(
      std::make_shared<ks_platform_linux::source::LinuxSource>(), *parent, *parent);
  if (!made) {
    std::fprintf(stderr, "sizes: %s\n", made.error().display().c_str());
    return 1;
  }
  workspace::Workspace ws = std::move(*made);
  std::mutex mu;
  std::condition_variable ended;
  bool done = false;
  std::uint64_t bytes = 0;
  {
    std::lock_guard lock(mu);
    ws.start_count(model::Side::Left, {{*name, dir}});
  }
  auto pump = workspace::spawn_count_pump(
      [&]() -> std::optional<model::Snapshot> {
        std::lock_guard lock(mu);
        if (ws.paint_count(workspace::Repaint::IfMoved) == workspace::Painted::Nothing)
          return std::nullopt;
        if (!ws.left.counting) {
          for (const auto& row : ws.left.entries) {
            if (row.name == *name && row.has(model::ENTRY_SIZE_KNOWN)) bytes = row.size;
          }
          done = true;
          ended.notify_all();
        }
        return ws.snapshot();
      },
      [](model::Snapshot) {});
  {
    std::unique_lock lock(mu);
    ended.wait(lock, [&] { return done; });
  }
  std::printf("%llu\n", static_cast<unsigned long long>(bytes));
  return 0;  // the pump is stopped and joined on the way out
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  if (std::strcmp(argv[1], "gen") == 0) return gen(argv[2]);
  if (std::strcmp(argv[1], "count") == 0) return count(argv[2]);
  return usage();
}
