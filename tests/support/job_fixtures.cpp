#include "support/job_fixtures.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ks_test {

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TempTree::TempTree() {
  std::string tmpl = (fs::temp_directory_path() / "ks-jobs-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
}

TempTree::~TempTree() {
  // Restore write and search bits a test may have taken away, then remove.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(root_.c_str(), 0755);
  fs::remove_all(root_, ec);
}

std::string TempTree::path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

std::string TempTree::file(const std::string& rel, const std::string& bytes) {
  const std::string p = path(rel);
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  return p;
}

std::string TempTree::dir(const std::string& rel) {
  const std::string p = path(rel);
  fs::create_directories(p);
  return p;
}

std::string TempTree::link(const std::string& rel, const std::string& target) {
  const std::string p = path(rel);
  fs::create_directories(fs::path(p).parent_path());
  if (::symlink(target.c_str(), p.c_str()) != 0) throw std::runtime_error("symlink failed");
  return p;
}

void TempTree::give_to_nobody() const {
  ::lchown(root_.c_str(), 65534, 65534);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    ::lchown(it->path().c_str(), 65534, 65534);
  }
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_names(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

std::string as_nobody(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "child failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "child failed";
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 && ::getuid() == 0) ::_exit(3);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const std::string answer = body();
    std::size_t off = 0;
    while (off < answer.size()) {
      const ssize_t n = ::write(fds[1], answer.data() + off, answer.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return answer;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<std::string> thread_names() {
  std::vector<std::string> out;
  for (const auto& name : list_names("/proc/self/task")) {
    std::string comm = slurp("/proc/self/task/" + name + "/comm");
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
    struct stat st{};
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

ks_core::model::Result<bool> DiskSource::link_target(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return ks_core::model::fail(ks_core::model::io_err(errno));
  return !S_ISDIR(st.st_mode);
}

}  // namespace ks_test
