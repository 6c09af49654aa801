// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes out of scope. Removal never follows links.
#pragma once

#include <string>
#include <string_view>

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
  // Creates a file holding `bytes` (parents must exist); answers its path.
  std::string write(std::string_view name, std::string_view bytes = {}) const;
  std::string mkdir(std::string_view name) const;
  std::string symlink(std::string_view name, std::string_view target) const;

 private:
  std::string path_;
};

// Removes a file, link or folder tree without following links.
void remove_tree(const std::string& path);

}  // namespace ks_test
