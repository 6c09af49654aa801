// Workspace benchmark.
//   workspace make FOLDER COUNT      create COUNT empty files in FOLDER
//   workspace open SOURCE FOLDER [RUNS]
//                                    open FOLDER in a Workspace up to its first
//                                    snapshot and first 60-row window; SOURCE is
//                                    "linux" (the application's) or "plain"
//   workspace relist COUNT N...      re-list an in-memory folder of COUNT rows
//                                    with N rows selected, for each N
// Times are the median of the runs, in milliseconds, one result per line.
#include "core/workspace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/listing.hpp"
#include "core/rows_codec.hpp"
#include "core/space.hpp"
#include "platform_linux/mounts.hpp"
#include "platform_linux/source.hpp"

namespace {

using namespace ks_core;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Takes its own copy because sorting reorders it, and needs at least one value. With an even
// number of runs it gives the upper of the two middle ones: of four, the third smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The core's plain reader alone, to tell the workspace's share from the
// application source's double read.
class PlainSource : public platform::DirectorySource {
 public:
  model::Result<model::DirBatch> read(const std::string& folder) override {
    return listing::read_dir_batch(folder);
  }
  model::Result<platform::LinkTarget> link_target(const std::string& path) override {
    return platform::follow_link_target(path);
  }
};

// A folder held in memory, so re-listing measures the workspace, not the disk.
class MemorySource : public platform::DirectorySource {
 public:
  // Builds the rows once, so no read pays for making names. Every tenth row, starting with row 0,
  // is a folder: a count of 20 gives folders at 0 and 10 and 18 files.
  explicit MemorySource(std::size_t count) {
    rows_.reserve(count);
    char name[32];
    for (std::size_t i = 0; i < count; ++i) {
      model::RawEntry r;
      // The width of 7 is a minimum, not a limit: a 20-digit number still makes only 29 characters
      // and the terminator, which fits in the 32 bytes.
      std::snprintf(name, sizeof name, "file-%07zu.txt", i);
      r.name = name;
      r.size = i;
      r.mtime = 1'700'000'000'000;
      r.kind = i % 10 == 0 ? model::KIND_DIR : model::KIND_FILE;
      // Replaces the row number set as the size above, since a folder's size is not known from a
      // listing.
      if (r.kind == model::KIND_DIR) r.size = model::SIZE_UNKNOWN;
      rows_.push_back(std::move(r));
    }
  }
  // Hands out a copy of the rows, so the source stays the same from one round to the next; relist
  // counts that copy in reload_ms but not in carry_ms. Another path gives an empty listing, not an
  // error.
  model::Result<model::DirBatch> read(const std::string& folder) override {
    model::DirBatch batch;
    if (folder == "/big") batch.entries = rows_;
    return batch;
  }
  model::Result<platform::LinkTarget> link_target(const std::string&) override {
    return platform::LinkTarget::NotFolder;
  }

 private:
  std::vector<model::RawEntry> rows_;
};

// The folder must already exist. A file that is already there keeps its contents, and the first
// failure ends the run with the earlier files left in place.
int make(const std::string& folder, std::size_t count) {
  char name[64];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "/file-%07zu.txt", i);
    int fd = ::open((folder + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::perror("open");
      return 1;
    }
    ::close(fd);
  }
  return 0;
}

std::shared_ptr<platform::DirectorySource> make_source(const std::string& kind) {
  if (kind == "plain") return std::make_shared<PlainSource>();
  return std::make_shared<ks_platform_linux::source::LinuxSource>();
}

int open_folder(const std::string& kind, const std::string& folder, int runs) {
  std::vector<double> total, listing_ms, snap_ms, window_ms;
  std::size_t rows = 0;
  for (int r = 0; r < runs; ++r) {
    // Each run gets a new workspace, first listed on "/" outside the timed part, so no run starts
    // from the rows of the one before.
    auto made = workspace::Workspace::create(make_source(kind), "/", "/");
    if (!made) {
      std::fprintf(stderr, "workspace: %s\n", made.error().display().c_str());
      return 1;
    }
    workspace::Workspace& ws = *made;
    const auto t0 = Clock::now();
    auto fresh = workspace::load(*ws.source, folder, {}, std::nullopt, ws.left.gen, ws.show_hidden);
    if (!fresh) {
      std::fprintf(stderr, "workspace: %s\n", fresh.error().display().c_str());
      return 1;
    }
    // Still part of listing_ms: the rows count as listed only once they are in the panel.
    ws.replace_listing(model::Side::Left, std::move(*fresh));
    const double listed = ms_since(t0);
    const auto t1 = Clock::now();
    model::Snapshot snap = ws.snapshot();
    const double snapped = ms_since(t1);
    const auto t2 = Clock::now();
    // Asks with the generation the snapshot reported, as a reader of that snapshot would; a
    // refused window ends the benchmark.
    auto window = rows_codec::window_if_gen(ws.left.entries, ws.left.gen, snap.left.gen, 0, 60);
    const double windowed = ms_since(t2);
    if (!window) return 1;
    total.push_back(ms_since(t0));
    listing_ms.push_back(listed);
    snap_ms.push_back(snapped);
    window_ms.push_back(windowed);
    rows = ws.left.entries.size();
  }
  // Each median is taken on its own, so the three parts need not add up to the total.
  std::printf(
      "open source=%s rows=%zu total_ms=%.1f listing_ms=%.1f snapshot_ms=%.2f window_ms=%.3f\n",
      kind.c_str(), rows, median(total), median(listing_ms), median(snap_ms), median(window_ms));
  return 0;
}

// One workspace serves all the selections, five rounds each, so every median is the third of five
// sorted times. N must not exceed the rows after row 0, which is never marked here, or the check
// at the end of the round fails.
int relist(std::size_t count, const std::vector<std::size_t>& selections) {
  auto made = workspace::Workspace::create(std::make_shared<MemorySource>(count), "/big", "/big");
  if (!made) return 1;
  workspace::Workspace& ws = *made;
  for (std::size_t selected : selections) {
    std::vector<double> reload_ms, carry_ms;
    for (int r = 0; r < 5; ++r) {
      // Selection is on every 7th row so it is spread over the folder.
      std::size_t marked = 0;
      for (std::size_t i = 1; i < ws.left.entries.size(); ++i) {
        auto& e = ws.left.entries[i];
        // Clears the marks carried over from the previous round; otherwise a smaller N after a
        // larger one would start with too many.
        e.flags &= static_cast<std::uint8_t>(~model::ENTRY_SELECTED);
        if (marked < selected && i % 7 == 1) {
          e.flags |= model::ENTRY_SELECTED;
          ++marked;
        }
      }
      // Tops up when every 7th row is not enough. With 22 rows and N = 5, the loop above marks
      // rows 1, 8 and 15, and this one adds 2 and 3.
      for (std::size_t i = 1; marked < selected && i < ws.left.entries.size(); ++i) {
        auto& e = ws.left.entries[i];
        if (!e.has(model::ENTRY_SELECTED)) {
          e.flags |= model::ENTRY_SELECTED;
          ++marked;
        }
      }
      // The flags were written directly, so the panel's totals have to be brought in line before
      // the reload.
      ws.left.recount();
      const auto t0 = Clock::now();
      auto fresh =
          workspace::load(*ws.source, ws.left.path, {}, std::nullopt, ws.left.gen, ws.show_hidden);
      if (!fresh) return 1;
      const auto t1 = Clock::now();
      ws.replace_listing(model::Side::Left, std::move(*fresh));
      // Times only the replacement: load was not given the old rows, so this is where the
      // selection passes to the new ones.
      carry_ms.push_back(ms_since(t1));
      (void)ws.snapshot();
      reload_ms.push_back(ms_since(t0));
      // A fast time means nothing if the marks were dropped, so a wrong count stops the benchmark.
      if (ws.left.selected_count != selected) {
        std::fprintf(stderr, "workspace: selection lost (%u of %zu)\n", ws.left.selected_count,
                     selected);
        return 1;
      }
    }
    std::printf("relist rows=%zu selected=%zu reload_ms=%.1f carry_ms=%.2f\n", count, selected,
                median(reload_ms), median(carry_ms));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Snapshots name each panel's volume, as in the application.
  ks_core::space::set_mount_table(std::make_shared<ks_platform_linux::mounts::LinuxMountTable>());
  if (args.size() == 3 && args[0] == "make") return make(args[1], std::stoul(args[2]));
  // RUNS must be at least 1, as the medians need a value.
  if (args.size() >= 3 && args[0] == "open") {
    return open_folder(args[1], args[2], args.size() > 3 ? std::stoi(args[3]) : 3);
  }
  if (args.size() >= 3 && args[0] == "relist") {
    // Each number after COUNT becomes a selection of its own: "relist 100000 0 1000" prints two
    // lines, for 0 and for 1000 selected rows.
    std::vector<std::size_t> sel;
    for (std::size_t i = 2; i < args.size(); ++i) sel.push_back(std::stoul(args[i]));
    return relist(std::stoul(args[1]), sel);
  }
  std::fprintf(
      stderr,
      "usage: workspace make FOLDER COUNT | open linux|plain FOLDER [RUNS] | relist COUNT N...\n");
  return 2;
}
