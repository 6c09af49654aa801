// Folder signatures for the directory watcher: what a listing shows of each
// entry (name, kind, own size, whole seconds of the modification time), kept
// as two 64-bit hashes per entry so that a folder of a million entries costs
// 16 MB rather than a line of text each, and read a piece at a time so that
// the watcher can spread a large folder's reading over many passes.
//
// A folder's own status (`Stamp`) is read on every pass: when its names
// change the system updates its times, which tells the watcher to read the
// folder at once even when no notification came.
//
// Only the watcher thread uses these; nothing here is shared.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ks_core::watch {

// One entry of a signature: the hash of its name (raw bytes) and the hash of
// its line. An entry whose metadata cannot be read has the kind '?', size 0
// and time 0.
struct SigEntry {
  std::uint64_t name = 0;
  std::uint64_t line = 0;
  auto operator<=>(const SigEntry&) const = default;
};

// Sorted by name hash, then line hash. A folder that cannot be read has the
// empty signature.
using Signature = std::vector<SigEntry>;

std::uint64_t name_hash(std::string_view name);

// The entry `name` of `folder` as it is now, links not followed; nothing when
// there is no such entry.
std::optional<SigEntry> entry_now(const std::string& folder, const std::string& name);

// Whether `entry` (nothing: the entry is absent) is what `sig` holds for the
// entry of that name.
bool holds(const Signature& sig, std::uint64_t name, const std::optional<SigEntry>& entry);

// `sig` with the entry `name` replaced by what it is now (or removed).
void patch(Signature& sig, const std::string& folder, const std::string& name);

// Reads a folder's signature in steps.
class SigScan {
 public:
  explicit SigScan(const std::string& folder);
  ~SigScan();
  SigScan(const SigScan&) = delete;
  SigScan& operator=(const SigScan&) = delete;

  // Reads up to `entries` more entries; true once the folder is read to its
  // end (at once for a folder that cannot be opened).
  bool step(std::size_t entries);
  // The signature read, sorted; call once `step` answered true.
  Signature take();

 private:
  DIR* dir_ = nullptr;
  Signature sig_;
};

// The whole signature at once.
Signature dir_signature(const std::string& folder);

// What the system says of a folder itself: a change of its names changes its
// times.
struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint64_t links = 0;
  std::uint32_t mode = 0;
  std::int64_t size = 0;
  bool operator==(const Stamp&) const = default;
};

// Nothing when the folder cannot be examined.
std::optional<Stamp> stamp_of(const std::string& folder);

}  // namespace ks_core::watch
