/*
 * Builds a private folder tree for a test and deletes it again, using plain POSIX calls. The
 * constructor makes the root; the methods that create entries resolve a name against it with at(),
 * fill in missing folders through make_folders and hand back the full path. The ownership change
 * and the removal both recurse over list_names, testing each entry with lstat so that a link
 * counts as a leaf. Failed creation throws, while an unreadable file or folder just gives an empty
 * result.
 */
#include "support/temp_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace ks_test {

namespace {

// Creates every missing folder of `path` (itself included) below `root`.
void make_folders(const std::string& root, const std::string& path) {
  // The search starts past the root and its slash, so each prefix goes one level deeper: for root
  // /t/r and path /t/r/a/b it makes /t/r/a, then, at npos, the whole path. A path equal to the
  // root finds no slash and just meets EEXIST.
  for (std::size_t at = path.find('/', root.size() + 1);; at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      throw std::runtime_error("cannot make folder " + part);
    }
    if (at == std::string::npos) return;
  }
}

std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ks-test.XXXXXX";
  // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer, which
  // then holds the real name.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() { remove_tree(path_); }

std::string TempDir::at(std::string_view name) const {
  return name.empty() ? path_ : path_ + "/" + std::string(name);
}

std::string TempDir::write(std::string_view name, std::string_view bytes) const {
  const std::string p = at(name);
  make_folders(path_, parent_of(p));
  write_file(p, bytes);
  return p;
}

std::string TempDir::mkdir(std::string_view name) const {
  const std::string p = at(name);
  make_folders(path_, p);
  return p;
}

std::string TempDir::symlink(std::string_view name, std::string_view target) const {
  const std::string p = at(name);
  make_folders(path_, parent_of(p));
  if (::symlink(std::string(target).c_str(), p.c_str()) != 0) {
    throw std::runtime_error("cannot make link " + p);
  }
  return p;
}

namespace {

void chown_tree(const std::string& path) {
  ::lchown(path.c_str(), 65534, 65534);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  for (const auto& n : list_names(path)) chown_tree(path + "/" + n);
}

}  // namespace

void TempDir::give_to_nobody() const { chown_tree(path_); }

void write_file(const std::string& path, std::string_view bytes, mode_t mode) {
  // The umask trims the mode given here, and a file that already exists keeps its old bits, so the
  // chmod at the end is what sets the exact mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    off += static_cast<std::size_t>(n);
  }
  ::close(fd);
  ::chmod(path.c_str(), mode);
}

std::string file_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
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

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void remove_tree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0755);  // a test may have locked the folder
    // Children go first because rmdir takes only an empty folder; list_names has closed its
    // directory by then, so deep trees don't pile up descriptors.
    for (const auto& n : list_names(path)) remove_tree(path + "/" + n);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

}  // namespace ks_test
