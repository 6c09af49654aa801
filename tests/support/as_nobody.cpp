/*
 * Runs a function in a forked child and brings its string answer back through a pipe. The public
 * functions differ only in whether the child gives up its rights and whether a deadline applies.
 * The parent reads until the pipe ends or time runs out, then reaps the child, whose exit status
 * decides whether the text counts.
 */
#include "support/as_nobody.hpp"

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ks_test {

bool can_drop_rights() { return ::geteuid() == 0; }

namespace {

enum class Rights { Kept, Dropped };

std::string answer_of_child(const std::function<std::string()>& body, Rights rights,
                            std::optional<std::chrono::milliseconds> deadline = std::nullopt) {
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
    // The user goes last: once root is given up, the groups could no longer be changed.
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
  // Without a deadline the limit is 24 hours, 86,400,000 ms, which still fits the int that poll
  // takes.
  const auto until = std::chrono::steady_clock::now() + deadline.value_or(std::chrono::hours(24));
  std::string answer;
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the time left is worked out anew,
    // so interruptions do not extend the deadline.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // Killed before the wait, which would otherwise block on a child that is stuck.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return "child failed";
  if (timed_out) return "timed out";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return answer;
}

}  // namespace

std::string as_nobody(const std::function<std::string()>& body) {
  return answer_of_child(body, Rights::Dropped);
}

std::string as_nobody_within(std::chrono::milliseconds deadline,
                             const std::function<std::string()>& body) {
  return answer_of_child(body, Rights::Dropped, deadline);
}

std::string in_child(const std::function<std::string()>& body) {
  return answer_of_child(body, Rights::Kept);
}

std::string in_child_within(std::chrono::milliseconds deadline,
                            const std::function<std::string()>& body) {
  return answer_of_child(body, Rights::Kept, deadline);
}

}  // namespace ks_test
