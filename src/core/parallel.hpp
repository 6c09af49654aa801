// Splitting one large piece of work (reading a huge folder, building sort
// keys) over a few short-lived threads. Work below a threshold stays on the
// caller's thread; threads never outlive the call.
#pragma once

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "core/threads.hpp"

namespace ks_core::parallel {

// The cores this process may run on (a container or taskset may allow fewer
// than the machine has); at least 1.
inline unsigned usable_cores() {
  cpu_set_t set;
  unsigned cores = 0;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
  if (cores == 0) cores = std::max(1u, std::thread::hardware_concurrency());
  return cores;
}

// How many threads to use for `items` items when each thread should get at
// least `min_per_thread` of them: 1 below that, never more than 8 or the
// usable cores.
inline unsigned workers_for(std::size_t items, std::size_t min_per_thread) {
  if (items < 2 * min_per_thread) return 1;
  return static_cast<unsigned>(std::min<std::size_t>({usable_cores(), 8, items / min_per_thread}));
}

// Runs fn(chunk, begin, end) over `workers` contiguous chunks of [0, n), the
// first on the calling thread, and returns when all have finished.
template <typename Fn>
void for_chunks(std::size_t n, unsigned workers, Fn&& fn) {
  if (workers <= 1) {
    fn(0u, std::size_t{0}, n);
    return;
  }
  std::vector<threads::Thread> helpers;  // joined on the way out
  helpers.reserve(workers - 1);
  for (unsigned w = 1; w < workers; ++w) {
    auto chunk = [&fn, n, w, workers] { fn(w, n * w / workers, n * (w + 1) / workers); };
    if (auto t = threads::start("ks-chunk-" + std::to_string(w), chunk)) {
      helpers.push_back(std::move(*t));
    } else {
      chunk();  // no thread to be had: do it here
    }
  }
  fn(0u, std::size_t{0}, n / workers);
}

}  // namespace ks_core::parallel
