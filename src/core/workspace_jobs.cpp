// Stand-ins for the job half of the workspace until the counting and
// transfer code lands; listing code calls these when counts run.
#include <algorithm>

#include "core/workspace.hpp"

namespace ks_core::workspace {

void Workspace::halt_job(std::uint64_t id) {
  auto it = std::find_if(counts.begin(), counts.end(), [&](const ActiveCount& c) { return c.id == id; });
  if (it == counts.end()) return;
  const Side side = it->side;
  if (it->handle.cancel) it->handle.request_cancel();
  counts.erase(it);
  Panel& p = panel(side);
  p.counting = std::any_of(counts.begin(), counts.end(), [&](const ActiveCount& c) { return c.side == side; });
  p.count_skipped = 0;
  p.gen = next_gen(p.gen);
}

bool Workspace::paint_count(bool) { return false; }

}  // namespace ks_core::workspace
