// A rename that never replaces what is at its new name, also where the file
// system refuses RENAME_NOREPLACE.
#include "core/ops_rename.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/ops_identity.hpp"

namespace ks_core::ops::copy {

namespace {

// Takes `to` with an empty item of the kind of `from`, made exclusively, and
// renames `from` over it: nothing else can take the name in between.
int over_placeholder(FileIo& io, const std::string& from, const std::string& to, bool folder) {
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
  // Taken away again, as long as it is still the one made here.
  struct stat now;
  if (::lstat(to.c_str(), &now) == 0 && same_id(now, held)) {
    (void)(folder ? ::rmdir(to.c_str()) : ::unlink(to.c_str()));
  }
  return e;
}

}  // namespace

int rename_noreplace(FileIo& io, const std::string& from, const std::string& to) {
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
  return over_placeholder(io, from, to, folder);
}

}  // namespace ks_core::ops::copy
