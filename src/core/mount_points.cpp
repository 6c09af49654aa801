/*
 * Turns mount-table text into a sorted list of unique absolute paths and answers queries by binary
 * search in it. The constructor does the parsing, and both public queries resolve their path with
 * realpath before first_below compares it, since that search matches bytes and follows no links.
 * The list doesn't change after construction.
 */
#include "core/mount_points.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/files.hpp"

namespace ks_core::mount_points {

namespace {

// The resolved path of `path`; empty when it cannot be resolved.
std::string real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

}  // namespace

std::string unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // An escape needs three octal digits worth at most 255: "\040" gives 0*64 + 4*8 + 0 = 32,
    // while "\777" gives 511 and is copied unchanged, as is a cut-off tail.
    if (field[i] == '\\' && i + 3 < field.size()) {
      auto oct = [&](std::size_t k) { return field[i + k] >= '0' && field[i + k] <= '7'; };
      if (oct(1) && oct(2) && oct(3)) {
        const int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
        if (v <= 255) {
          out.push_back(static_cast<char>(v));
          i += 3;
          continue;
        }
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

MountPoints MountPoints::read() {
  // A table of many thousand mounts (containers, snaps) still fits.
  return MountPoints(files::read_small("/proc/self/mounts", 16 << 20).value_or(""));
}

MountPoints::MountPoints(std::string_view table) {
  while (!table.empty()) {
    const auto nl = table.find('\n');
    std::string_view line = table.substr(0, nl);
    // Advance before the checks below, or a line without a space would loop forever.
    table = nl == std::string_view::npos ? std::string_view() : table.substr(nl + 1);
    // The second field: source, mount point, type, ...
    const auto first = line.find(' ');
    if (first == std::string_view::npos) continue;
    line.remove_prefix(first + 1);
    std::string point = unescape(line.substr(0, line.find(' ')));
    if (point.starts_with('/')) points_.push_back(std::move(point));
  }
  std::sort(points_.begin(), points_.end());
  points_.erase(std::unique(points_.begin(), points_.end()), points_.end());
}

const std::string* MountPoints::first_below(std::string_view real, bool self) const {
  // "/" holds every other point; any other folder those that go on with "/".
  const std::string_view base = real == "/" ? std::string_view() : real;
  // Points sharing the prefix are adjacent, but not all lie inside: for "/a", "/a-b" sorts before
  // "/a/b" and must be passed over without ending the search.
  for (auto it = std::lower_bound(points_.begin(), points_.end(), real);
       it != points_.end() && std::string_view(*it).starts_with(base); ++it) {
    const std::string_view rest = std::string_view(*it).substr(base.size());
    if (rest.empty() || rest == "/") {
      if (self) return &*it;
    } else if (rest.starts_with('/')) {
      return &*it;
    }
  }
  return nullptr;
}

std::optional<std::string> MountPoints::at_or_inside(const std::string& path) const {
  struct stat st;
  if (points_.empty() || ::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return {};
  const std::string real = real_path(path);
  if (real.empty()) return {};
  const std::string* point = first_below(real, true);
  // A non-folder can only be a mount point itself, so the match must be exact.
  if (point == nullptr || (!S_ISDIR(st.st_mode) && *point != real)) return {};
  // If "/l" links to "/mnt", path "/l/data/" with point "/mnt/data/usb" gives "/l/data" + "/usb".
  std::string spelt = path;
  while (spelt.ends_with('/')) spelt.pop_back();
  // The point is `real` itself, or `real` followed by "/" and more.
  return spelt + point->substr(real == "/" ? 0 : real.size());
}

bool MountPoints::any_inside(const std::string& folder) const {
  if (points_.empty()) return false;
  const std::string real = real_path(folder);
  return !real.empty() && first_below(real, false) != nullptr;
}

}  // namespace ks_core::mount_points
