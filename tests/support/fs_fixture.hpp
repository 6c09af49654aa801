// A scratch folder for file-system tests, and a way to run part of a test as
// an unprivileged user (CI runs as root, which no permission bit stops).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ks_test {

class ScratchDir {
 public:
  ScratchDir();  // a new empty folder, mode 0755, removed with all it holds
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

void write_file(const std::string& path, std::string_view bytes);
// The whole file, or "<missing>" when it cannot be read.
std::string read_file(const std::string& path);
bool exists_nofollow(const std::string& path);

// Runs `body` in a forked child that first drops to uid and gid 65534 when
// running as root, and answers its exit status (the body's return value), or
// -1 when the child died otherwise. The body must not use gtest assertions.
int run_as_nobody(const std::function<int()>& body);

}  // namespace ks_test
