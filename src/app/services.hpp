// Folders handed to the program from outside (a folder or file opened with
// it): the choice of one folder from the URLs of an "open" request, and the
// slot that keeps it until the page takes it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ks_app::services {

// The local path of a file-style URL: a hierarchical path with no host or
// the host "localhost", percent-decoded as bytes. The scheme is not looked at.
std::optional<std::string> url_path(std::string_view url);

// Whether a program argument is a "file:" address of another machine: its
// host neither empty nor "localhost". GLib would open its path on this one,
// so such an argument is left out before GLib sees it.
bool names_other_host(std::string_view arg);

// The folder to open for the URLs, in order: the first URL that converts to
// a path gives that path when it is a folder (a link to one counts), else its
// parent. Lossy UTF-8 text, or nothing.
std::optional<std::string> folder_of(const std::vector<std::string>& urls);

class OpenedFolder {
 public:
  void store(std::string folder) {
    std::lock_guard lock(mu_);
    folder_ = std::move(folder);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mu_);
    auto out = std::move(folder_);
    folder_.reset();
    return out;
  }

 private:
  std::mutex mu_;
  std::optional<std::string> folder_;
};

}  // namespace ks_app::services
