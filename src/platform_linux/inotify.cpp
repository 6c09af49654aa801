#include "platform_linux/inotify.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/paths.hpp"
#include "core/unique_fd.hpp"
#include "core/watch.hpp"

namespace ks_platform_linux::inotify {

namespace {

using ks_core::watch::ChangeSource;
using ks_core::watch::Notification;

// What a shown folder's watch reports: every change of its names and of
// its entries, and its own end. Quiet, only its end.
constexpr std::uint32_t ITS_END = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t EVERY_CHANGE = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | ITS_END;

class Inotify final : public ChangeSource {
 public:
  Inotify(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}
  ~Inotify() override {
    ::close(fd_);
    ::close(wake_fd_);
  }

  void wait(std::chrono::nanoseconds limit) override {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
    if (::poll(fds, 2, static_cast<int>(std::min<long long>(ms, 60'000))) > 0 &&
        (fds[1].revents & POLLIN)) {
      std::uint64_t n = 0;
      (void)!::read(wake_fd_, &n, sizeof n);
    }
  }

  void wake() override {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  bool add(const std::string& canonical) override {
    const int wd = ::inotify_add_watch(fd_, canonical.c_str(), EVERY_CHANGE);
    if (wd < 0) return false;
    by_wd_[wd] = canonical;
    return true;
  }

  bool quiet(const ks_core::watch::Watched& w, bool on) override {
    const auto known = std::find_if(by_wd_.begin(), by_wd_.end(),
                                    [&](const auto& e) { return e.second == w.canonical; });
    if (known == by_wd_.end() || !w.at) return false;
    // The folder is held open while its watch changes, and is the one the
    // watch was placed on: a path could lead to another folder by then.
    const ks_core::Fd dir(::open(w.canonical.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || st.st_dev != w.at->dev ||
        st.st_ino != w.at->ino) {
      return false;
    }
    char held[40];
    std::snprintf(held, sizeof held, "/proc/self/fd/%d", dir.get());
    const int wd = ::inotify_add_watch(fd_, held, on ? ITS_END : EVERY_CHANGE);
    if (wd >= 0 && wd != known->first && !by_wd_.contains(wd)) ::inotify_rm_watch(fd_, wd);
    return wd == known->first;
  }

  void remove(const std::string& canonical) override {
    // Every watch placed there: one that followed its folder away and the
    // one placed again on what replaced it may both be named so.
    for (auto it = by_wd_.begin(); it != by_wd_.end();) {
      if (it->second != canonical) {
        ++it;
        continue;
      }
      ::inotify_rm_watch(fd_, it->first);  // the kernel may have dropped it already
      it = by_wd_.erase(it);
    }
  }

  std::vector<Notification> take() override {
    std::vector<Notification> out;
    alignas(inotify_event) char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // EAGAIN: the queue is empty
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        if (ev->mask & IN_Q_OVERFLOW) {
          out.push_back({{}, true});
          continue;
        }
        auto it = by_wd_.find(ev->wd);
        if (it == by_wd_.end()) continue;  // a watch removed already
        const std::string dir = it->second;
        // The watch is gone (IN_IGNORED follows a deletion and an unmount),
        // or it follows the folder away from its path.
        constexpr std::uint32_t ends = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
        if (ev->mask & IN_IGNORED) by_wd_.erase(it);
        out.push_back({{ev->len > 0 ? ks_core::paths::join(dir, ev->name) : dir},
                       false,
                       (ev->mask & ends) != 0});
      }
    }
    return out;
  }

 private:
  int fd_;
  int wake_fd_;  // an eventfd that `wake` writes to end a `wait`
  std::unordered_map<int, std::string> by_wd_;
};

}  // namespace

ks_core::model::Result<std::unique_ptr<ChangeSource>> open_source() {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0)
    return ks_core::model::fail(
        ks_core::model::CoreError::io(ks_core::model::os_error_text(errno)));
  const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    const int err = errno;
    ::close(fd);
    return ks_core::model::fail(ks_core::model::CoreError::io(ks_core::model::os_error_text(err)));
  }
  return std::make_unique<Inotify>(fd, wake_fd);
}

}  // namespace ks_platform_linux::inotify
