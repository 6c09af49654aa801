// Paths as their file systems spell them, and the checks built on that: is
// one folder the same as, or inside, another?
//
// On a file system that ignores case (exFAT, FAT, CIFS, case-folding ext4)
// one folder answers to every spelling of its name: `a/d`, `A/d` and `A/D`
// are one folder, the resolved path keeps the spelling it was asked with,
// and FUSE exFAT even gives each spelling an inode number of its own. So
// neither the typed path, nor realpath, nor the inode number tells that two
// spellings are one folder. What does is the name the folder above lists:
// `Spelling` spells each name of a path the way its folder lists it, after
// resolving links and ".." as realpath does. Where a folder tells case apart
// (it does not answer to the name in another case, or lists the name as it
// was asked), the name is kept as it is, at the cost of one lstat.
//
// A `Spelling` keeps the listings it had to read (only of folders that
// answered to a name in another case), so checking many sources against one
// folder reads each listing once. One object belongs to one thread, for the
// length of one operation: a listing changed later is not seen.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ks_core::ops {

class Spelling {
 public:
  // `path` resolved (links and "..") with each name spelled as its folder
  // lists it; empty when it cannot be resolved.
  std::string real(const std::string& path);
  // `real` of the nearest folder at or above `path` that exists.
  std::string nearest(const std::string& path);
  // `name` as the folder at `real_folder` (an answer of `real`) lists it.
  std::string name_in(const std::string& real_folder, const std::string& name);

 private:
  struct Listing {
    std::unordered_set<std::string> names;
    std::unordered_multimap<std::string, std::string> by_fold;  // folded name -> listed name
  };
  const Listing& listing(const std::string& folder);

  std::unordered_map<std::string, Listing> listings_;
};

// A folder something is to be copied or moved into, for the check that
// nothing is put inside itself: its real spelling and the device and inode
// of it and of every folder above it (the same inode is the same folder,
// whatever a bind mount calls it), found once for any number of sources.
class Destination {
 public:
  // `folder`: the folder, or a folder still to be made below the nearest
  // existing one, which stands in for it.
  Destination(Spelling& spelling, const std::string& folder);
  // True when the folder whose real spelling is `source_real` and whose
  // stat (links followed) is `source` is this destination or holds it.
  bool inside(const std::string& source_real, const struct stat& source) const;

 private:
  std::string real_;
  std::vector<std::pair<dev_t, ino_t>> chain_;  // this folder, then each one above
};

// True when the folder at `folder` takes two spellings of a name that differ
// only in case for one name: as its file system's flags say (a case-folding
// folder), else as a name it lists answers in another case, else as its own
// name does in the folder above on the same file system. False where nothing
// tells: an empty folder at the top of a file system without such flags.
bool ignores_case(const std::string& folder);

// The chosen names of a transfer into one folder that are one name there:
// each name after the first of such a set is a later twin.
class Twins {
 public:
  // `names`: about how many names will be given.
  explicit Twins(std::size_t names = 0) { folded_.reserve(names); }
  // True when `name`, going into `folder`, is one name there with a name
  // given before. The folder's case rules are asked once, and only once two
  // names fold alike.
  bool later(const std::string& folder, const std::string& name);

 private:
  std::unordered_set<std::string> folded_;
  std::optional<bool> ignores_case_;
};

// The targets one run has placed, for the check that no later item of the
// run replaces one of them: a name that its folder takes for a placed one
// (the same name, or the same one in another case where the folder ignores
// case) is one of them.
// Each target is given with its folder and its name in it, as the run
// already holds them.
class PlacedNames {
 public:
  void note(const std::string& folder, const std::string& name, const std::string& target);
  // The placed target that `target` names too, when there is one there now;
  // empty when none is. Only a name that folds like a placed one costs a look.
  std::string under(const std::string& folder, const std::string& name,
                    const std::string& target) const;

 private:
  struct Placed {
    std::uint64_t key;     // of its folder and its folded name
    std::uint32_t folder;  // in `folders_`
    std::string target;
  };
  // Its folder's number and folded name as one key.
  static std::uint64_t key_of(std::uint32_t folder, std::string_view folded);
  void grow();

  std::unordered_map<std::string, std::uint32_t> folders_;
  // In the order placed, found through `slots_`, a table open at each key's
  // own slot and the free ones after it: each slot holds the key's high half
  // and a place in `placed_` + 1, or 0. A run of thousands of files looks up
  // a name in one small array instead of a node of a hash table for each.
  std::vector<Placed> placed_;
  std::vector<std::uint64_t> slots_;
};

// True when `a` and `b`, both existing, are one item spelled in two ways on
// a file system that ignores case (their folders list them under one name).
// Links are followed as far as `Spelling::real` follows them, and also left
// as they are at the last name.
bool one_item_spelled_twice(const std::string& a, const std::string& b);

}  // namespace ks_core::ops
