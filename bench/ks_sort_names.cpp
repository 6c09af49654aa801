// Natural sort of a list of names, one per line, as a panel sorts its files:
// reads the file, sorts the names with sort_entries and, unless -q is given,
// prints them in order. -t prints the sort's own time to standard error.
//   ks_sort_names [-q] [-t] FILE
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/listing.hpp"
#include "core/sort.hpp"

using namespace ks_core;

int main(int argc, char** argv) {
  bool quiet = false, timed = false;
  int opt;
  while ((opt = ::getopt(argc, argv, "qt")) != -1) {
    if (opt == 'q') quiet = true;
    else if (opt == 't') timed = true;
    else return 2;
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
  std::vector<model::Entry> rows;
  rows.reserve(text->size() / 16);
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    model::Entry e;
    e.name.assign(line);
    e.ext_off = model::ext_offset(e.name, model::KIND_FILE);
    rows.push_back(std::move(e));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  const auto start = std::chrono::steady_clock::now();
  sort::sort_entries(rows, false, model::Column::Name);
  if (timed) std::fprintf(stderr, "sorted %zu names in %.1f ms\n", rows.size(), listing::elapsed_ms(start));
  if (quiet) std::_Exit(0);
  std::string out;
  for (const auto& e : rows) {
    out += e.name;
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
