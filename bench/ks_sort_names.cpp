// Natural sort of a list of names, one per line, as a panel sorts its files:
// reads the file, orders the names with order_names (the panel's sort keys,
// over views into the file's text rather than built rows) and, unless -q is
// given, prints them in order. -t prints the sort's own time to standard error.
//   ks_sort_names [-q] [-t] FILE
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/listing.hpp"
#include "core/sort.hpp"

using namespace ks_core;

int main(int argc, char** argv) {
  bool quiet = false, timed = false;
  int opt;
  while ((opt = ::getopt(argc, argv, "qt")) != -1) {
    if (opt == 'q')
      quiet = true;
    else if (opt == 't')
      timed = true;
    else
      return 2;
  }
  if (optind >= argc) {
    std::fprintf(stderr, "usage: ks_sort_names [-q] [-t] FILE\n");
    return 2;
  }
  auto text = files::read_small(argv[optind], std::size_t{1} << 32);
  if (!text) {
    std::fprintf(stderr, "ks_sort_names: cannot read %s\n", argv[optind]);
    return 1;
  }
  // Where each line starts, and one more offset where a line after the last
  // would start; the names stay in the file's text.
  if (text->size() >= 0xFFFFFFFEu) {
    std::fprintf(stderr, "ks_sort_names: %s is too large\n", argv[optind]);
    return 1;
  }
  std::vector<std::uint32_t> starts;
  starts.reserve(text->size() / 16);
  const std::string_view all = *text;
  std::size_t at = 0;
  while (at < all.size()) {
    starts.push_back(static_cast<std::uint32_t>(at));
    const auto nl = all.find('\n', at);
    at = nl == std::string_view::npos ? all.size() + 1 : nl + 1;
  }
  starts.push_back(static_cast<std::uint32_t>(std::max(at, all.size())));
  const std::size_t count = starts.size() - 1;
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::uint32_t> order = sort::order_names(all, starts);
  if (timed)
    std::fprintf(stderr, "sorted %zu names in %.1f ms\n", count, listing::elapsed_ms(start));
  if (quiet) std::_Exit(0);
  std::string out;
  out.reserve((1 << 20) + 4096);
  for (const std::uint32_t i : order) {
    out.append(all.substr(starts[i], starts[i + 1] - 1 - starts[i]));
    out += '\n';
    if (out.size() > (1 << 20)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  std::_Exit(0);
}
