// Times list_directory (read and sort) on one folder: runs it R times and
// prints the best total with its read and sort parts, in milliseconds.
//   ks_list_time DIR [R]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/listing.hpp"

using namespace ks_core;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ks_list_time DIR [R]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  listing::PlainSource source;
  double best = 1e300, best_read = 0, best_sort = 0;
  std::size_t rows = 0;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    auto listed = listing::list_directory(source, argv[1], {});
    const double total = listing::elapsed_ms(start);
    if (!listed) {
      std::fprintf(stderr, "ks_list_time: %s\n", listed.error().display().c_str());
      return 1;
    }
    rows = listed->entries.size();
    if (total < best) best = total, best_read = listed->read_ms, best_sort = listed->sort_ms;
  }
  std::printf("%zu rows: total %.1f ms (read %.1f, sort %.1f)\n", rows, best, best_read, best_sort);
  return 0;
}
