// The deep-tree suite's two helpers, both through descriptors since their
// paths grow past any the system takes:
//   deep chain DIR N   makes DIR holding N nested folders "d", each with a
//                      small file "f"
//   deep remove PATH   deletes PATH as the program's delete does
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ops.hpp"

namespace {

int chain(const char* dir, int depth) {
  if (::mkdir(dir, 0755) != 0) return std::perror(dir), 1;
  int fd = ::open(dir, O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    const std::string level = std::to_string(i) + "\n";
    const int f = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
    if (f < 0 || ::write(f, level.data(), level.size()) < 0 || ::mkdirat(fd, "d", 0755) != 0) {
      return std::perror("chain"), 1;
    }
    ::close(f);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return std::perror("chain"), 1;
  ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "chain") == 0) return chain(argv[2], std::atoi(argv[3]));
  if (argc == 3 && std::strcmp(argv[1], "remove") == 0) {
    ks_core::ops::allow_many_open_files();  // as the program does
    auto r = ks_core::ops::delete_path(argv[2]);
    if (!r) return std::fprintf(stderr, "deep: %s\n", r.error().display().c_str()), 1;
    return 0;
  }
  std::fprintf(stderr, "usage: deep chain DIR N | deep remove PATH\n");
  return 2;
}
