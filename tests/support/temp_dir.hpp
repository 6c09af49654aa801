// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes out of scope, and the file helpers the tests use
// on it. Removal never follows links and gives locked folders their bits back.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace ks_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with a relative name.
  std::string at(std::string_view name) const;
  // Creates a file holding `bytes`, and any missing parent folders; answers its path.
  std::string write(std::string_view name, std::string_view bytes = {}) const;
  // Creates the folder and any missing parents; answers its path.
  std::string mkdir(std::string_view name) const;
  // A symbolic link at `name` pointing to `target` (taken as given).
  std::string symlink(std::string_view name, std::string_view target) const;
  // Hands the whole tree to uid/gid 65534, so that a child run through
  // as_nobody may change it. Without root rights the tree stays the caller's,
  // which is also the user such a child runs as.
  void give_to_nobody() const;

 private:
  std::string path_;
};

// Writes `bytes` to `path` (parents must exist) and sets its mode; throws when
// the file cannot be written.
void write_file(const std::string& path, std::string_view bytes, mode_t mode = 0644);
// The whole file, or "" when it cannot be read: the one way a test reads a file.
std::string file_text(const std::string& path);
// Names in a folder, sorted, without "." and "..".
std::vector<std::string> list_names(const std::string& folder);
// lstat: a dangling link exists.
bool exists(const std::string& path);
// Removes a file, link or folder tree without following links.
void remove_tree(const std::string& path);

}  // namespace ks_test
