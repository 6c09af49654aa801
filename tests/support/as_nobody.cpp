#include "support/as_nobody.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ks_test {

bool can_drop_rights() { return ::geteuid() == 0; }

namespace {

enum class Rights { Kept, Dropped };

std::string answer_of_child(const std::function<std::string()>& body, Rights rights) {
  int fds[2];
  if (::pipe(fds) != 0) return "child failed";
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return "child failed";
  }
  if (pid == 0) {
    ::close(fds[0]);
    if (rights == Rights::Dropped && can_drop_rights() &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(3);
    }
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
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed";
  return answer;
}

}  // namespace

std::string as_nobody(const std::function<std::string()>& body) {
  return answer_of_child(body, Rights::Dropped);
}

std::string in_child(const std::function<std::string()>& body) {
  return answer_of_child(body, Rights::Kept);
}

}  // namespace ks_test
