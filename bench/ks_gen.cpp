// Benchmark fixtures: a folder of N empty files, or a list of N names on
// standard output, both drawn from the same mix of realistic file names;
// with "mixed", a fifth of them hold letters beyond ASCII.
//   ks_gen files DIR N [mixed]   creates DIR (must not exist) holding N files
//   ks_gen names N [mixed]       prints N names, one per line
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// With `mixed`, a fifth of the names (spread over every kind) hold letters
// beyond ASCII: accented Latin, Cyrillic, Vietnamese and CJK.
std::string name_for(unsigned long i, bool mixed) {
  char buf[128];
  // A fixed scramble so neighbouring numbers do not arrive in order.
  const unsigned long k = (i * 2654435761UL) % 100000000UL;
  const bool wide = mixed && (i / 5) % 5 == 2;
  switch (i % 5) {
    case 0:
      std::snprintf(buf, sizeof buf, wide ? "\xE5\x86\x99\xE7\x9C\x9F_%lu.txt" : "file_%lu.txt", i);
      break;
    case 1:
      std::snprintf(buf, sizeof buf,
                    wide ? "IMG_%07lu_\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE.JPG" : "IMG_%07lu.JPG",
                    k % 10000000UL);
      break;
    case 2:
      std::snprintf(buf, sizeof buf,
                    wide ? "R\xC3\xA9sum\xC3\xA9 %lu v%lu.pdf" : "Report %lu v%lu.pdf", i / 7,
                    i % 7);
      break;
    case 3:
      std::snprintf(buf, sizeof buf,
                    wide ? "d\xE1\xBB\xAF li\xE1\xBB\x87u-%08lx.bin" : "data-%08lx.bin", k);
      break;
    default:
      std::snprintf(buf, sizeof buf,
                    wide ? "Track %02lu - Lied %lu f\xC3\xBCr Stra\xC3\x9F"
                           "e.mp3"
                         : "Track %02lu - song %lu.mp3",
                    i % 100, i);
      break;
  }
  return buf;
}

int usage() {
  std::fprintf(stderr, "usage: ks_gen files DIR N [mixed] | ks_gen names N [mixed]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string what = argv[1];
  const bool mixed = std::string(argv[argc - 1]) == "mixed";
  const int args = argc - (mixed ? 1 : 0);
  if (what == "names" && args == 3) {
    const unsigned long n = std::strtoul(argv[2], nullptr, 10);
    std::string out;
    for (unsigned long i = 0; i < n; ++i) {
      out += name_for(i, mixed);
      out += '\n';
      if (out.size() > (1 << 20)) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  if (what == "files" && args == 4) {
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
      const std::string name = name_for(i, mixed);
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
