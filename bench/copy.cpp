// Copies one item the way a background transfer does (hidden partial, then
// the commit), keeping permission bits and times like `cp -a`; with --move
// the source is deleted after the copy is flushed and committed.
//   copy [--move] SOURCE TARGET
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/ops.hpp"

int main(int argc, char** argv) {
  const bool move = argc == 4 && std::strcmp(argv[1], "--move") == 0;
  if (argc != 3 && !move) {
    std::fprintf(stderr, "usage: copy [--move] SOURCE TARGET\n");
    return 2;
  }
  const char* src = argv[argc - 2];
  const char* dst = argv[argc - 1];
  ks_core::ops::allow_many_open_files();  // as the program does
  std::atomic<bool> cancel{false};
  auto r =
      ks_core::ops::commit_item(src, dst, move ? ks_core::ops::Move::Yes : ks_core::ops::Move::No,
                                ks_core::ops::Preserve::Yes, ks_core::ops::Overwrite::No, cancel);
  if (!r) {
    std::fprintf(stderr, "copy: %s\n", r.error().display().c_str());
    return 1;
  }
  return 0;
}
