/*
 * Builds and checks a chain of folders by holding a descriptor of the current level and opening
 * the next by its bare name, so no path grows with the depth.
 */
#include "support/deep_chain.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ks_test {

void make_chain(const std::string& root, int depth, const std::string& name) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    ::mkdirat(fd, name.c_str(), 0755);
    // Level 0's file lies in `root` itself: depth 2 gives f, d/f and an empty d/d.
    const int f = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
    const std::string level = std::to_string(i);
    if (f >= 0 && ::write(f, level.data(), level.size()) > 0) ::close(f);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  if (fd >= 0) ::close(fd);
}

int chain_depth(const std::string& root, int depth, const std::string& name) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  int i = 0;
  for (; i < depth && fd >= 0; ++i) {
    char buf[16] = {};
    const int f = ::openat(fd, "f", O_RDONLY);
    const ssize_t n = f >= 0 ? ::read(f, buf, sizeof buf - 1) : -1;
    if (f >= 0) ::close(f);
    // Leaves before `i` grows, so a wrong text at level 3 answers 3.
    if (n <= 0 || std::to_string(i) != buf) break;
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  if (fd >= 0) ::close(fd);
  return i;
}

}  // namespace ks_test
