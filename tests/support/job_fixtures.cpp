/*
 * Gives job tests a bounded poll, a list of the process's threads and a directory source that asks
 * the real disk through POSIX calls. DiskSource keeps no state between calls: a folder that cannot
 * be opened becomes an error result, while an entry that cannot be examined only becomes a marked
 * row.
 */
#include "support/job_fixtures.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

namespace ks_test {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition comes before the clock, so it is tried at least once even with a zero limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<std::string> thread_names() {
  std::vector<std::string> out;
  for (const auto& name : list_names("/proc/self/task")) {
    std::string comm = file_text("/proc/self/task/" + name + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    out.push_back(comm);
  }
  return out;
}

ks_core::model::Result<ks_core::model::DirBatch> DiskSource::read(const std::string& folder) {
  using namespace ks_core::model;
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return fail(io_err(errno));
  DirBatch batch;
  batch.method = "readdir";
  while (const dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    RawEntry row;
    row.name = n;
    struct stat st {};
    // An entry that vanishes after readdir stays in the batch with its name alone. A link is
    // described itself, not its target.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      row.unreadable = true;
    } else {
      row.kind = S_ISDIR(st.st_mode) ? KIND_DIR : S_ISLNK(st.st_mode) ? KIND_LINK : KIND_FILE;
      row.size = row.kind == KIND_DIR ? SIZE_UNKNOWN : static_cast<std::uint64_t>(st.st_size);
      row.mtime = time_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    }
    batch.entries.push_back(std::move(row));
  }
  ::closedir(d);
  return batch;
}

ks_core::model::Result<ks_core::platform::LinkTarget> DiskSource::link_target(
    const std::string& path) {
  using ks_core::platform::LinkTarget;
  struct stat st {};
  // Unlike read(), this follows the link, so a dangling one answers with an ENOENT error.
  if (::stat(path.c_str(), &st) != 0) return ks_core::model::fail(ks_core::model::io_err(errno));
  return S_ISDIR(st.st_mode) ? LinkTarget::Folder : LinkTarget::NotFolder;
}

}  // namespace ks_test
