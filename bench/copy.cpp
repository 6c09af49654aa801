// Copies one item the way a background transfer does (hidden partial, then
// the commit), keeping permission bits and times like `cp -a`.
//   copy SOURCE TARGET
#include <atomic>
#include <cstdio>

#include "core/ops.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: copy SOURCE TARGET\n");
    return 2;
  }
  std::atomic<bool> cancel{false};
  auto r = ks_core::ops::commit_item(argv[1], argv[2], false, true, false, cancel);
  if (!r) {
    std::fprintf(stderr, "copy: %s\n", r.error().display().c_str());
    return 1;
  }
  return 0;
}
