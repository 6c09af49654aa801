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

#include "core/key_table.hpp"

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
  explicit Twins(std::size_t names = 0) { given_.reserve(names); }
  // True when `name`, going into `folder`, is one name there with a name
  // given before. The folder's case rules are asked once, and only once two
  // names fold alike.
  bool later(const std::string& folder, std::string_view name);

 private:
  struct Given {
    std::size_t at;  // of its folded spelling in `folded_`
    std::size_t length;
  };
  std::string folding_;  // room for folding each name
  std::string folded_;   // the folded names given, one after another
  std::vector<Given> given_;
  KeyTable keys_;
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
  void note(const std::string& folder, std::string_view name, const std::string& target);
  // The placed target that `target` names too, when there is one there now;
  // empty when none is. Only a name that folds like a placed one costs a look.
  std::string under(const std::string& folder, std::string_view name,
                    const std::string& target) const;

 private:
  struct Placed {
    std::uint32_t folder;  // in `folders_`
    std::uint32_t length;  // of its target, which starts at `at` in `targets_`
    std::size_t at;
  };
  static constexpr std::uint32_t NO_FOLDER = 0xFFFFFFFF;
  // The number of `folder`; NO_FOLDER where nothing was placed in it.
  std::uint32_t number_of(const std::string& folder) const;
  // The key of `name` in the folder numbered `folder`. A commit asks for
  // the same one twice (is it placed? then it is), so the last is kept.
  std::uint64_t key(std::uint32_t folder, std::string_view name) const;
  // Its folder's number and folded name as one key.
  static std::uint64_t key_of(std::uint32_t folder, std::string_view folded);
  std::string_view target_of(const Placed& p) const { return {targets_.data() + p.at, p.length}; }

  std::unordered_map<std::string, std::uint32_t> folders_;
  // The folder asked for last and its number: a run fills one folder at a
  // time.
  mutable std::string last_folder_;
  mutable std::uint32_t last_number_ = NO_FOLDER;
  // The name whose key was made last, in which folder, its folded spelling
  // (room used again for each name) and the key.
  mutable std::string last_name_;
  mutable std::uint32_t last_key_folder_ = NO_FOLDER;
  mutable std::string folded_;
  mutable std::uint64_t last_key_ = 0;
  // In the order placed, found by their keys.
  std::vector<Placed> placed_;
  KeyTable keys_;
  std::string targets_;  // the placed targets, one after another
};

// True when `a` and `b`, both existing, are one item spelled in two ways on
// a file system that ignores case (their folders list them under one name).
// Links are followed as far as `Spelling::real` follows them, and also left
// as they are at the last name.
bool one_item_spelled_twice(const std::string& a, const std::string& b);

}  // namespace ks_core::ops
