// A rename that never replaces what is at its new name, also where the file
// system refuses RENAME_NOREPLACE.
#include "core/ops_rename.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/ops_identity.hpp"

namespace ks_core::ops::copy {

namespace {

std::string below(const std::string& folder, const char* name) { return folder + "/" + name; }

// Moves everything in the folder `from` into the empty folder `to`, which
// this run made, then removes `from`: files by a rename each, folders made
// anew and filled in turn, each taking the bits and time its original had.
// For file systems that rename no folder over another and lose what a
// renamed folder held (FAT through FUSE): no folder that holds anything is
// ever renamed. 0, or the errno of the step that failed, with what was
// moved left where it is now. `moving_back`: the items go back into the
// folders they came from, which may still stand.
int move_into(FileIo& io, const std::string& from, const std::string& to,
              bool moving_back = false) {
  DIR* listing = ::opendir(from.c_str());
  if (listing == nullptr) return errno;
  int e = 0;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    const std::string old_path = below(from, name), new_path = below(to, name);
    struct stat st;
    if (::lstat(old_path.c_str(), &st) != 0) {
      e = errno;
    } else if (!S_ISDIR(st.st_mode)) {
      // Nothing else writes into the new folder: it is this run's, owner-only.
      if (io.rename_at(AT_FDCWD, old_path.c_str(), AT_FDCWD, new_path.c_str(), 0) != 0) e = errno;
    } else if (const bool made = io.mkdir_at(AT_FDCWD, new_path.c_str(), 0700) == 0;
               !made && !(errno == EEXIST && moving_back)) {
      e = errno;
    } else {
      e = move_into(io, old_path, new_path, moving_back);
      // A folder that stood already keeps its own bits and time.
      if (e == 0 && made) {
        ::chmod(new_path.c_str(), st.st_mode & 07777);
        const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        ::utimensat(AT_FDCWD, new_path.c_str(), times, 0);
      }
    }
    if (e != 0) break;
    errno = 0;
  }
  if (e == 0 && errno != 0) e = errno;
  ::closedir(listing);
  // The new names are on disk before the old folder goes.
  if (e == 0) {
    const int fd = io.open_at(AT_FDCWD, to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0 || io.fsync(fd) != 0) e = errno;
    if (fd >= 0) ::close(fd);
  }
  if (e == 0 && ::rmdir(from.c_str()) != 0) e = errno;
  return e;
}

// Takes `to` with an empty item of the kind of `from`, made exclusively, and
// renames `from` over it: nothing else can take the name in between.
int over_placeholder(FileIo& io, const std::string& from, const std::string& to, bool folder,
                     bool* filled) {
  if (folder) {
    if (io.mkdir_at(AT_FDCWD, to.c_str(), 0700) != 0) return errno;
  } else {
    const int fd = io.open_at(AT_FDCWD, to.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
  }
  struct stat held;
  if (::lstat(to.c_str(), &held) != 0) return errno;
  if (io.rename_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) return 0;
  const int e = errno;
  struct stat now;
  const bool still_held = ::lstat(to.c_str(), &now) == 0 && same_id(now, held);
  // A file system that renames no folder over another (FAT through FUSE,
  // which also loses what a renamed folder held): what `from` holds moves
  // into the placeholder instead, which then stands for it. What a failure
  // leaves moved goes back.
  if (folder && e == EPERM && still_held) {
    struct stat was;
    if (::lstat(from.c_str(), &was) != 0) return errno;
    const int moved = move_into(io, from, to);
    if (moved == 0) {
      if (filled != nullptr) *filled = true;
      ::chmod(to.c_str(), was.st_mode & 07777);
      const timespec times[2] = {{0, UTIME_OMIT}, was.st_mtim};
      ::utimensat(AT_FDCWD, to.c_str(), times, 0);
      return 0;
    }
    if (::access(from.c_str(), F_OK) == 0 || io.mkdir_at(AT_FDCWD, from.c_str(), 0700) == 0) {
      (void)move_into(io, to, from, true);
    }
    return moved;
  }
  // Taken away again, as long as it is still the one made here.
  if (still_held) (void)(folder ? ::rmdir(to.c_str()) : ::unlink(to.c_str()));
  return e;
}

}  // namespace

int rename_noreplace(FileIo& io, const std::string& from, const std::string& to, bool* filled) {
  if (io.rename_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // A check of `to` followed by a plain rename would replace whatever
  // another writer put there in between.
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return errno;
  const bool folder = S_ISDIR(st.st_mode);
  if (!folder) {
    // A second name, taken only if free, then the old name goes.
    if (io.link_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
      if (::unlink(from.c_str()) == 0) return 0;
      const int e = errno;
      ::unlink(to.c_str());
      return e;
    }
    if (errno == EEXIST) return EEXIST;
  }
  return over_placeholder(io, from, to, folder, filled);
}

}  // namespace ks_core::ops::copy
