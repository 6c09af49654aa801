// The background jobs on their own, for the jobs benchmark suite.
//   jobs gen DIR                  200 000 small text files in 20 000 folders
//   jobs count DIR [--no-pause]   the counting pool on DIR as one job; prints bytes
//   jobs count-each DIR [--no-pause]
//                                 one job per folder inside DIR, all queued at
//                                 once (the pool runs three at a time)
//   jobs find ROOT --content TEXT [--case] | --regex EXPR
//                                 one search; prints the number of hits
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/dirsize.hpp"
#include "core/find.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: jobs gen DIR | count DIR [--no-pause] | find ROOT (--content TEXT [--case] "
               "| --regex EXPR)\n");
  return 2;
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// 20 folders of 1000 folders of 10 files: lines of text, and in every 2000th
// file the literal "needle-4711".
int gen(const std::string& root) {
  ::mkdir(root.c_str(), 0755);
  int n = 0;
  for (int a = 0; a < 20; ++a) {
    const std::string top = root + "/top" + std::to_string(a);
    ::mkdir(top.c_str(), 0755);
    for (int b = 0; b < 1000; ++b) {
      const std::string dir = top + "/dir" + std::to_string(b);
      ::mkdir(dir.c_str(), 0755);
      for (int c = 0; c < 10; ++c, ++n) {
        std::string body;
        for (int line = 0; line < 4; ++line) {
          body += "line " + std::to_string(line) + " of file " + std::to_string(n) +
                  ", some ordinary words to search through\n";
        }
        if (n % 2000 == 0) body += "here is needle-4711 once\n";
        if (!write_file(dir + "/file" + std::to_string(c) + (c % 3 == 0 ? ".log" : ".txt"), body)) {
          std::perror("write");
          return 1;
        }
      }
    }
  }
  return 0;
}

int count(const std::string& dir, bool pause) {
  if (!pause) ks_core::dirsize::PAUSE_EVERY.store(0);
  auto h = ks_core::dirsize::spawn_fs_count({{"root", dir}});
  while (h.progress->running()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const auto rows = h.progress->results();
  if (rows.empty()) return 1;
  std::printf("%llu\n", static_cast<unsigned long long>(rows[0].bytes));
  return 0;
}

int count_each(const std::string& dir, bool pause) {
  if (!pause) ks_core::dirsize::PAUSE_EVERY.store(0);
  std::vector<ks_core::dirsize::CountHandle> handles;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 1;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    handles.push_back(ks_core::dirsize::spawn_fs_count({{e->d_name, dir + "/" + e->d_name}}));
  }
  ::closedir(d);
  unsigned long long sum = 0;
  for (const auto& h : handles) {
    while (h.progress->running()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    for (const auto& row : h.progress->results()) sum += row.bytes;
  }
  std::printf("%llu\n", sum);
  return 0;
}

int find(int argc, char** argv) {
  if (argc < 5) return usage();
  ks_core::find::FindQuery q;
  const std::string root = argv[2];
  if (std::strcmp(argv[3], "--content") == 0) {
    q.content = argv[4];
    q.case_sensitive = argc > 5 && std::strcmp(argv[5], "--case") == 0;
  } else if (std::strcmp(argv[3], "--regex") == 0) {
    q.regex = true;
    q.mask = argv[4];
  } else {
    return usage();
  }
  ks_core::find::Job job;
  ks_core::find::run_search(job, root, q);
  if (!job.error.empty()) {
    std::fprintf(stderr, "find: %s\n", job.error.c_str());
    return 1;
  }
  std::printf("%zu\n", job.hits.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string cmd = argv[1];
  if (cmd == "gen") return gen(argv[2]);
  if (cmd == "count") return count(argv[2], !(argc > 3 && std::strcmp(argv[3], "--no-pause") == 0));
  if (cmd == "count-each")
    return count_each(argv[2], !(argc > 3 && std::strcmp(argv[3], "--no-pause") == 0));
  if (cmd == "find") return find(argc, argv);
  return usage();
}
