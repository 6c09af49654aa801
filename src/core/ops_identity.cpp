// Whether two paths are one item, whether a folder would hold its own copy,
// and whether a file is still as a copy read it.
#include "core/ops_identity.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/ops.hpp"
#include "core/ops_spelling.hpp"
#include "core/paths.hpp"

namespace ks_core::ops::copy {

bool same_item(const std::string& src, const std::string& dst) {
  if (paths::same_path(src, dst)) return true;
  struct stat s[2], d[2];
  const bool s_ok[2] = {::lstat(src.c_str(), &s[0]) == 0, ::stat(src.c_str(), &s[1]) == 0};
  const bool d_ok[2] = {::lstat(dst.c_str(), &d[0]) == 0, ::stat(dst.c_str(), &d[1]) == 0};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      if (s_ok[i] && d_ok[j] && same_id(s[i], d[j])) return true;
    }
  }
  return s_ok[0] && d_ok[0] && one_item_spelled_twice(src, dst);
}

CoreError onto_itself() { return CoreError::io("Cannot copy or move an item onto itself"); }

bool inside_itself(const std::string& src, const std::string& dst, Spelling* shared) {
  struct stat st;
  if (::stat(src.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  Spelling own;
  Spelling& spelling = shared ? *shared : own;
  const std::string source = spelling.real(src);
  if (source.empty()) return false;
  // The target itself does not exist yet, and maybe not its parents either:
  // the nearest folder above it that does stands in for it.
  const auto above = paths::parent(dst);
  return above && Destination(spelling, *above).inside(source, st);
}

namespace {

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool same_state(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) &&
         same_time(a.st_ctim, b.st_ctim);
}

void ReadFiles::add(const struct stat& st) {
  if (!reads_.empty() && reads_.back().ino > st.st_ino) sorted_ = false;
  reads_.push_back({st.st_ino, st.st_size, st.st_mtim, st.st_ctim, st.st_nlink});
}

bool ReadFiles::unchanged(const struct stat& now) {
  auto by_ino = [](const Read& a, const Read& b) { return a.ino < b.ino; };
  if (!sorted_) {
    std::sort(reads_.begin(), reads_.end(), by_ino);
    sorted_ = true;
  }
  const Read key{now.st_ino, 0, {}, {}, 0};
  const auto [from, to] = std::equal_range(reads_.begin(), reads_.end(), key, by_ino);
  if (from == to) return false;
  // Read twice (by two of its names): both reads must have seen it so.
  return std::all_of(from, to, [&](const Read& r) {
    return r.size == now.st_size && same_time(r.mtime, now.st_mtim) &&
           (now.st_nlink < r.links || same_time(r.ctime, now.st_ctim));
  });
}

}  // namespace ks_core::ops::copy
