// Benchmark fixtures: a folder of N empty files, or a list of N names on
// standard output, both drawn from the same mix of realistic file names.
//   ks_gen files DIR N     creates DIR (must not exist) holding N files
//   ks_gen names N         prints N names, one per line
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string name_for(unsigned long i) {
  char buf[96];
  // A fixed scramble so neighbouring numbers do not arrive in order.
  const unsigned long k = (i * 2654435761UL) % 100000000UL;
  switch (i % 5) {
    case 0: std::snprintf(buf, sizeof buf, "file_%lu.txt", i); break;
    case 1: std::snprintf(buf, sizeof buf, "IMG_%07lu.JPG", k % 10000000UL); break;
    case 2: std::snprintf(buf, sizeof buf, "Report %lu v%lu.pdf", i / 7, i % 7); break;
    case 3: std::snprintf(buf, sizeof buf, "data-%08lx.bin", k); break;
    default: std::snprintf(buf, sizeof buf, "Track %02lu - song %lu.mp3", i % 100, i); break;
  }
  return buf;
}

int usage() {
  std::fprintf(stderr, "usage: ks_gen files DIR N | ks_gen names N\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string what = argv[1];
  if (what == "names" && argc == 3) {
    const unsigned long n = std::strtoul(argv[2], nullptr, 10);
    std::string out;
    for (unsigned long i = 0; i < n; ++i) {
      out += name_for(i);
      out += '\n';
      if (out.size() > (1 << 20)) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  if (what == "files" && argc == 4) {
    const std::string dir = argv[2];
    const unsigned long n = std::strtoul(argv[3], nullptr, 10);
    if (::mkdir(dir.c_str(), 0755) != 0) {
      std::perror(dir.c_str());
      return 1;
    }
    const int dfd = ::open(dir.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (dfd < 0) {
      std::perror(dir.c_str());
      return 1;
    }
    for (unsigned long i = 0; i < n; ++i) {
      const std::string name = name_for(i);
      const int fd = ::openat(dfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) {
        std::perror(name.c_str());
        return 1;
      }
      // A few bytes in some files so sizes differ.
      if (i % 3 == 0) (void)::write(fd, "0123456789", 1 + i % 10);
      ::close(fd);
    }
    ::close(dfd);
    return 0;
  }
  return usage();
}
