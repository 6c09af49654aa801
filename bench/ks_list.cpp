// Lists a folder the way a panel reads it (list_directory over the plain
// reader: links followed, natural order, folders first) and prints one line
// per row: kind, flags, size, modification time, name.
//   ks_list [-c name|ext|size|date] [-d] [-q] [-s] [DIR]
// -d sorts descending; -q prints only the row count and the timings; -s reads
// through the window's reader (LinuxSource: both readers, merged).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/listing.hpp"
#include "platform_linux/source.hpp"

using namespace ks_core;

namespace {

const char* kind_text(std::uint8_t kind) {
  switch (kind) {
    case model::KIND_DIR:
      return "dir ";
    case model::KIND_LINK:
      return "link";
    case model::KIND_PARENT:
      return "up  ";
    default:
      return "file";
  }
}

std::string time_text(std::int64_t ms) {
  if (ms == 0) return "                ";
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  model::Column column = model::Column::Name;
  bool desc = false, quiet = false, window = false;
  int opt;
  while ((opt = ::getopt(argc, argv, "c:dqs")) != -1) {
    if (opt == 'c') {
      const auto c = model::parse_column(optarg);
      if (!c) {
        std::fprintf(stderr, "ks_list: unknown column %s\n", optarg);
        return 2;
      }
      column = *c;
    } else if (opt == 'd') {
      desc = true;
    } else if (opt == 'q') {
      quiet = true;
    } else if (opt == 's') {
      window = true;
    } else {
      std::fprintf(stderr, "usage: ks_list [-c name|ext|size|date] [-d] [-q] [-s] [DIR]\n");
      return 2;
    }
  }
  const std::string folder = optind < argc ? argv[optind] : ".";
  listing::PlainSource plain;
  ks_platform_linux::source::LinuxSource linux_source;
  platform::DirectorySource& source =
      window ? static_cast<platform::DirectorySource&>(linux_source) : plain;
  auto listed = listing::list_directory(source, folder, {desc, column});
  if (!listed) {
    std::fprintf(stderr, "ks_list: %s: %s\n", folder.c_str(), listed.error().display().c_str());
    return 1;
  }
  if (quiet) {
    std::printf("%zu rows, read %.1f ms, sort %.1f ms (%s)\n", listed->entries.size(),
                listed->read_ms, listed->sort_ms, listed->method);
    std::fflush(stdout);
    std::_Exit(0);  // a million rows need no freeing on the way out
  }
  std::string out;
  for (const auto& e : listed->entries) {
    char size[24] = "";
    if (e.has(model::ENTRY_SIZE_KNOWN))
      std::snprintf(size, sizeof size, "%llu", static_cast<unsigned long long>(e.size));
    char head[96];
    std::snprintf(head, sizeof head, "%s %02x %14s %s  ", kind_text(e.kind), e.flags, size,
                  time_text(e.mtime).c_str());
    out += head;
    for (unsigned char c : e.name) {  // lossy text; control characters escaped, one row per line
      if (c == '\n') {
        out += "\\n";
      } else if (c < 0x20 || c == 0x7F) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\x%02x", c);
        out += esc;
      } else {
        out += static_cast<char>(c);
      }
    }
    out += '\n';
    if (out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  std::_Exit(std::ferror(stdout) ? 1 : 0);
}
