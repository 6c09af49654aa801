/*
 * Builds a file system in a temporary folder, mounts it for one test and takes it down again. The
 * LoopMount constructor goes step by step: probe the kernel, make and format an image, enter the
 * mount namespace, attach a loop device where one is needed, then mount through the kernel or a
 * FUSE server. A step that fails fills skip_ or failure_ and leaves mounted_ false. The destructor
 * unmounts before it waits for the server. PlainMount wraps a single mount(2) call and uses a
 * non-empty folder_ as the sign that it owns a mount.
 */
#include "support/loop_mount.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace ks_test {

namespace {

constexpr long FUSE_MAGIC = 0x65735546;

std::string errno_text(int e) { return std::strerror(e); }

int threads_of_this_process() {
  DIR* d = ::opendir("/proc/self/task");
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

// Once per process: a mount namespace of its own, where that can be had
// without leaving other threads behind in the old one.
void own_mount_namespace() {
  // The static makes the first caller decide for the whole process: later calls do nothing, even
  // if the number of threads has changed since.
  static const bool done = [] {
    if (threads_of_this_process() != 1) return false;
    if (::unshare(CLONE_NEWNS) != 0) return false;
    // A new namespace can inherit shared propagation, through which its mounts would still appear
    // in the old one. Making the whole tree private stops that.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  (void)done;
}

// Runs a program with its output in `log`; its exit status, 127 when it
// could not be started, -1 when it did not end normally.
int run(const std::vector<std::string>& argv, const std::string& log) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // _exit keeps the forked child from running the parent's exit handlers or flushing its copied
    // stdio buffers.
    _exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string whole_file(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

}  // namespace

LoopMount::LoopMount(Kind kind, std::size_t megabytes) : kind_(kind) {
  mount_point_ = dir_.mkdir("mnt");
  const std::string image = dir_.at("image");
  if (kind_ == Kind::CaseFoldingExt4 && ::access("/sys/fs/ext4/features/casefold", F_OK) != 0) {
    skip_ = "this kernel's ext4 cannot fold case (/sys/fs/ext4/features/casefold is missing)";
    return;
  }
  // The FUSE kinds open the device once as a probe, so a missing or barred one becomes a skip
  // before an image is made or a server started.
  if (kind_ != Kind::CaseFoldingExt4 && kind_ != Kind::Ext4) {
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
      skip_ = "this system gives no FUSE device (/dev/fuse: " + errno_text(errno) + ")";
      return;
    }
    ::close(fuse);
  }
  if (kind_ == Kind::Bindfs) {
    backing_ = dir_.mkdir("backing");
    own_mount_namespace();
    mounted_ = start_fuse({"bindfs", "-f", backing_, mount_point_});
    return;
  }
  {
    // ftruncate only sets the length, so the image starts sparse: 64 megabytes become 64 << 20 =
    // 67108864 bytes, with blocks taken as they are written.
    const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(megabytes) << 20) != 0) {
      failure_ = "cannot make the image " + image + ": " + errno_text(errno);
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
  }
  const std::string log = dir_.at("mkfs.log");
  // The casefold feature and its encoding only make folding possible; casefold_dir then turns it
  // on for a single folder.
  const std::vector<std::string> mkfs =
      kind_ == Kind::ExFat     ? std::vector<std::string>{"mkfs.exfat", image}
      : kind_ == Kind::FuseFat ? std::vector<std::string>{"mkfs.vfat", image}
      : kind_ == Kind::Ext4
          ? std::vector<std::string>{"mkfs.ext4", "-q", "-F", image}
          : std::vector<std::string>{"mkfs.ext4",     "-q", "-F", "-O", "casefold", "-E",
                                     "encoding=utf8", image};
  const int made = run(mkfs, log);
  if (made != 0) {
    failure_ = mkfs[0] + (made == 127 ? " is not installed (scripts/setup installs it)"
                                      : " failed: " + whole_file(log));
    return;
  }
  // This has to come before start_fuse forks: the server inherits the namespace of its parent, so
  // the mount it makes is visible to the test.
  own_mount_namespace();
  if (kind_ == Kind::FuseFat) {
    mounted_ = start_fuse({"fusefat", "-f", "-o", "rw+", image, mount_point_});
    return;
  }
  if (!attach_loop(image)) return;
  mounted_ = kind_ == Kind::ExFat ? start_fuse({"mount.exfat-fuse", "-d", device_, mount_point_})
                                  : mount_ext4();
  // The mounted file system holds the device now; once nobody does, the
  // kernel lets it go by itself.
  ::close(loop_fd_);
  // Cleared so that the destructor does not close the descriptor again. If the mount failed, the
  // close above was the last one here and autoclear releases the device.
  loop_fd_ = -1;
}

LoopMount::~LoopMount() {
  unmount();
  if (loop_fd_ >= 0) ::close(loop_fd_);
}

std::string LoopMount::at(std::string_view name) const {
  return mount_point_ + "/" + std::string(name);
}

bool LoopMount::attach_loop(const std::string& image) {
  const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    skip_ = "the kernel gives no loop device (/dev/loop-control: " + errno_text(errno) + ")";
    return false;
  }
  const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  bool attached = false;
  // Another test may take the free device first: ask again.
  for (int attempt = 0; attempt < 16 && !attached && skip_.empty(); ++attempt) {
    // The number is not reserved. If another process configures the device first, LOOP_CONFIGURE
    // fails with EBUSY and the next attempt asks for a new number.
    const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
    if (n < 0) {
      skip_ = "the kernel gives no free loop device: " + errno_text(errno);
      break;
    }
    device_ = "/dev/loop" + std::to_string(n);
    const int fd = ::open(device_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      // A device node that is not there yet, or has gone, only costs an attempt. Other errors fill
      // skip_, which ends the loop through its condition.
      if (errno != ENOENT && errno != ENXIO)
        skip_ = "cannot open " + device_ + ": " + errno_text(errno);
      continue;
    }
    loop_config config{};
    config.fd = static_cast<__u32>(backing);
    // Autoclear has the kernel detach the image at the last close, so no explicit detach is
    // needed, even if the process dies.
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
      // The descriptor must stay open until the mount is made: closing it earlier would let
      // autoclear detach the image.
      loop_fd_ = fd;
      attached = true;
    } else {
      // Saved first because close may change errno.
      const int e = errno;
      ::close(fd);
      if (e != EBUSY) skip_ = "the kernel refuses to attach " + device_ + ": " + errno_text(e);
    }
  }
  if (!attached && skip_.empty()) skip_ = "no loop device could be attached";
  ::close(backing);
  ::close(control);
  return attached;
}

bool LoopMount::start_fuse(const std::vector<std::string>& argv) {
  const std::string log = dir_.at("server.log");
  server_ = ::fork();
  if (server_ < 0) {
    failure_ = "cannot start " + argv[0] + ": " + errno_text(errno);
    return false;
  }
  if (server_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int null = ::open("/dev/null", O_WRONLY);
    // Only the error output goes to the log, which wait_for_fuse quotes; standard output is
    // dropped.
    if (out >= 0) ::dup2(out, 2);
    if (null >= 0) ::dup2(null, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  // A failed exec shows up only in the child, as exit status 127, which the wait below picks up.
  return wait_for_fuse(argv[0]);
}

bool LoopMount::wait_for_fuse(const std::string& program) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    struct statfs fs {};
    // Before the server has mounted, statfs describes the file system that holds the empty folder,
    // so the type tells whether the mount is up.
    if (::statfs(mount_point_.c_str(), &fs) == 0 && fs.f_type == FUSE_MAGIC) return true;
    int status = 0;
    if (::waitpid(server_, &status, WNOHANG) == server_) {
      // The child has been reaped and its pid may be reused, so unmount() must neither wait for it
      // nor signal it.
      server_ = -1;
      const std::string said = whole_file(dir_.at("server.log"));
      if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        failure_ = program + " is not installed (scripts/setup installs it)";
      } else if (said.find("not permitted") != std::string::npos ||
                 said.find("device not found") != std::string::npos) {
        skip_ = "the kernel refuses the FUSE mount: " + said;
      } else {
        failure_ = program + " failed: " + said;
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // server_ keeps its pid here, so unmount() still ends the server after its grace period.
  failure_ = "the " + program + " mount did not come up within 20 s";
  return false;
}

bool LoopMount::mount_ext4() {
  if (::mount(device_.c_str(), mount_point_.c_str(), "ext4", 0, "") != 0) {
    const int e = errno;
    // ENODEV means the kernel has no ext4, and EINVAL can mean it does not accept this superblock,
    // so both count as refusals, like a missing right.
    if (e == EPERM || e == EINVAL || e == ENODEV) {
      skip_ = "the kernel refuses to mount ext4: " + errno_text(e);
    } else {
      failure_ = "cannot mount " + device_ + ": " + errno_text(e);
    }
    return false;
  }
  return true;
}

std::string LoopMount::casefold_dir(std::string_view name) const {
  const std::string path = at(name);
  // For "a/b/c" this makes "a" and "a/b", as the search starts past the slash after the mount
  // point. A parent that already exists just makes mkdir fail, which is ignored.
  for (std::size_t at = path.find('/', mount_point_.size() + 1); at != std::string::npos;
       at = path.find('/', at + 1)) {
    ::mkdir(path.substr(0, at).c_str(), 0755);
  }
  // An existing folder is refused, which keeps the result new and empty; ext4 sets the folding
  // flag only on an empty folder.
  if (::mkdir(path.c_str(), 0755) != 0) return {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  int flags = 0;
  // The present flags are read first, so that writing them back adds the folding bit and drops
  // none.
  const bool folded = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags |= FS_CASEFOLD_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  ::close(fd);
  return folded ? path : std::string();
}

void LoopMount::unmount() {
  if (mounted_) {
    // A folder still open somewhere keeps the mount busy for a moment.
    bool busy = true;
    for (int attempt = 0; attempt < 50 && busy; ++attempt) {
      // Only EBUSY is tried again, at most 50 times with 20 ms between, about one second in all.
      busy = ::umount2(mount_point_.c_str(), 0) != 0 && errno == EBUSY;
      if (busy) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still busy: detached now, gone once the last user lets go.
    if (busy) (void)::umount2(mount_point_.c_str(), MNT_DETACH);
    mounted_ = false;
  }
  if (server_ > 0) {
    // An unmounted server ends by itself; one that does not is stopped.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // waitpid answers 0 while the server runs; once it has ended, the same call reaps it, so no
    // zombie is left.
    while (::waitpid(server_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(server_, SIGTERM);
        ::waitpid(server_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server_ = -1;
  }
}

PlainMount PlainMount::tmpfs(const std::string& folder, const char* options) {
  own_mount_namespace();
  // made() reads the errno of this mount call, so nothing that could change errno may come between
  // the two.
  return made("a tmpfs", folder, ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options));
}

PlainMount PlainMount::bind(const std::string& from, const std::string& folder) {
  own_mount_namespace();
  return made("a bind mount", folder,
              ::mount(from.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr));
}

PlainMount PlainMount::made(const char* what, const std::string& folder, int rc) {
  PlainMount m;
  if (rc == 0) {
    m.folder_ = folder;
  } else if (errno == EPERM || errno == EACCES) {
    m.skip_ = std::string("the kernel refuses ") + what + ": " + errno_text(errno);
  } else {
    m.failure_ = std::string("cannot mount ") + what + " on " + folder + ": " + errno_text(errno);
  }
  return m;
}

// exchange leaves the source's folder_ surely empty, which a plain move does not promise;
// otherwise both objects could unmount the same folder.
PlainMount::PlainMount(PlainMount&& other) noexcept
    : folder_(std::exchange(other.folder_, {})),
      skip_(std::move(other.skip_)),
      failure_(std::move(other.failure_)) {}

PlainMount::~PlainMount() {
  if (folder_.empty()) return;
  // A busy mount is detached at once, without the retries LoopMount makes.
  if (::umount2(folder_.c_str(), 0) != 0) (void)::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace ks_test
