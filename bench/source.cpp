// Folder-reading benchmark: the plain reader, the bulk reader, LinuxSource
// (both at once, merged) against reading both one after the other, and a
// raw getdents64+statx loop as the floor.
//   source make <folder> <count>     creates <count> small files in <folder>
//   source run <folder> [rounds]     times each reader, best of <rounds>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/listing.hpp"
#include "platform_linux/bulk.hpp"
#include "platform_linux/source.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int make(const std::string& folder, long count) {
  ::mkdir(folder.c_str(), 0755);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir < 0) return std::perror("open"), 1;
  for (long i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file-%07ld.dat", i);
    const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return std::perror("openat"), 1;
    if (i % 3 == 0) (void)!::write(fd, name, std::strlen(name));
    ::close(fd);
  }
  ::close(dir);
  return 0;
}

// The floor: what any reader of names, types, sizes and times must do.
std::size_t raw_floor(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  static char buf[256 * 1024];
  std::size_t n = 0;
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (got <= 0) break;
    for (long off = 0; off < got;) {
      unsigned short reclen;
      std::memcpy(&reclen, buf + off + 16, 2);
      const char* name = buf + off + 19;
      struct statx sx;
      if (::statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_MTIME, &sx) == 0) ++n;
      off += reclen;
    }
  }
  ::close(dir);
  return n;
}

std::size_t sequential_source(const std::string& folder) {
  auto plain = ks_core::listing::read_dir_batch(folder);
  auto items = ks_platform_linux::bulk::read_bulk(folder);
  if (!plain || !items) return 0;
  ks_core::listing::prefer_disk_names(plain->entries, ks_platform_linux::source::rows_from_bulk(std::move(*items)));
  ks_core::listing::fill_missing_attrs(folder, plain->entries);
  return plain->entries.size();
}

void time_it(const char* label, int rounds, const std::function<std::size_t()>& fn) {
  double best = 1e300;
  std::size_t rows = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    rows = fn();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf("  %-28s %10.1f ms  (%zu rows)\n", label, best, rows);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "make") == 0) return make(argv[2], std::atol(argv[3]));
  if (argc < 3 || std::strcmp(argv[1], "run") != 0) {
    std::fprintf(stderr, "usage: source make <folder> <count> | source run <folder> [rounds]\n");
    return 2;
  }
  const std::string folder = argv[2];
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  ks_platform_linux::source::LinuxSource source;
  raw_floor(folder);  // warm the caches so every reader sees the same state
  time_it("floor getdents64+statx", rounds, [&] { return raw_floor(folder); });
  time_it("plain read_dir_batch", rounds, [&] { return ks_core::listing::read_dir_batch(folder)->entries.size(); });
  time_it("bulk read_bulk", rounds, [&] { return ks_platform_linux::bulk::read_bulk(folder)->size(); });
  time_it("both one after the other", rounds, [&] { return sequential_source(folder); });
  time_it("LinuxSource::read", rounds, [&] { return source.read(folder)->entries.size(); });
  return 0;
}
