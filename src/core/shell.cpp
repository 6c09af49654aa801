/*
 * Runs a command line through /bin/sh in a given folder and returns its output as text, and works
 * out the folder a cd argument leads to. run_shell starts the child with its output on two pipes,
 * and drain collects both together so that a full one cannot block the child while the other is
 * being read. A stop request reaches the waiting poll as a byte on a third pipe. Errors come from
 * the pipes or the start of the process; the command's own exit status is not part of the answer.
 */
#include "core/shell.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stop_token>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/trim.hpp"

extern char** environ;

namespace ks_core::shell {

namespace {

constexpr std::string_view TRUNCATED = "\n\u2026 truncated \u2026";

// trim_space gives a view into s, so the distance between the two starts is the leading space to
// keep: for "  a " it is 2, plus 1 for the trimmed text, giving "  a".
std::string_view trim_end(std::string_view s) {
  std::string_view t = text::trim_space(s);
  if (t.empty()) return {};
  return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

class Spawn {
 public:
  Spawn() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~Spawn() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// A descriptor of -1 means closed, so closing twice does nothing, and early returns release
// whatever is still open. drain also reads -1 as "this pipe has ended".
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (fd[0] >= 0) ::close(fd[0]);
    fd[0] = -1;
  }
  void close_write() {
    if (fd[1] >= 0) ::close(fd[1]);
    fd[1] = -1;
  }
};

enum class Drained { Ended, Stopped };

// Reads both pipes until each ends or reaches the capture limit, or until
// `stopped` can be read.
Drained drain(Pipe& out, Pipe& err, std::string& out_bytes, std::string& err_bytes, int stopped) {
  Pipe* pipes[2] = {&out, &err};
  std::string* sinks[2] = {&out_bytes, &err_bytes};
  char buf[65536];
  for (;;) {
    pollfd fds[3];
    int count = 0;
    int which[2];
    // The poll set is rebuilt each round without the closed pipes, and which maps a slot back to
    // its pipe: once out is closed, err sits in slot 0 with which[0] = 1.
    for (int i = 0; i < 2; ++i) {
      if (pipes[i]->fd[0] < 0) continue;
      fds[count] = {pipes[i]->fd[0], POLLIN, 0};
      which[count++] = i;
    }
    if (count == 0) return Drained::Ended;
    fds[count] = {stopped, POLLIN, 0};
    if (::poll(fds, static_cast<nfds_t>(count + 1), -1) < 0) {
      if (errno == EINTR) continue;
      return Drained::Ended;
    }
    // The stop pipe is looked at first, so a stop wins over output that is waiting to be read.
    if (fds[count].revents != 0) return Drained::Stopped;
    for (int k = 0; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      const int i = which[k];
      ssize_t n = ::read(pipes[i]->fd[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        pipes[i]->close_read();
        continue;
      }
      std::string& sink = *sinks[i];
      // An open pipe's sink is below the limit, because reaching it closes the pipe on the next
      // line; the subtraction therefore cannot wrap.
      sink.append(buf, std::min(static_cast<std::size_t>(n), CAPTURE_LIMIT - sink.size()));
      if (sink.size() >= CAPTURE_LIMIT) pipes[i]->close_read();
    }
  }
}

}  // namespace

std::string resolve_cd(std::string_view current, std::string_view argument) {
  const std::string_view arg = text::trim_space(argument);
  const char* home_env = std::getenv("HOME");
  // Without HOME, "~" and an empty argument stay in the current folder. Only "~" and "~/..." are
  // expanded; "~name" is joined to the current folder like any relative path.
  const std::string home = home_env ? std::string(home_env) : std::string(current);
  if (arg.empty() || arg == "~") return home;
  if (arg.starts_with("~/")) return paths::join(home, arg.substr(2));
  if (paths::is_absolute(arg)) return std::string(arg);
  return paths::join(current, arg);
}

model::Result<std::string> run_shell(const std::string& folder, std::string_view command_line,
                                     const std::stop_token& stop) {
  const std::string line(text::trim_space(command_line));
  if (line.empty()) return std::string();

  Pipe out, err, stopped;
  if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0 ||
      ::pipe2(stopped.fd, O_CLOEXEC) != 0) {
    return model::fail(model::io_err(errno));
  }
  Spawn spawn;
  // With /dev/null as input, a command that reads gets end of file at once and does not wait for
  // typing.
  posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&spawn.actions, err.fd[1], 2);
  posix_spawn_file_actions_addchdir_np(&spawn.actions, folder.c_str());
  // This has to come after the two dup2 actions, which still need the pipe descriptors it closes.
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
  // The command starts with default signal handling whatever this process
  // ignores or blocks, so a writer into a closed pipe ends as it would in a
  // terminal.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGCHLD);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&spawn.attr, &defaults);
  posix_spawnattr_setsigmask(&spawn.attr, &empty);
  // The two signal sets above take effect only with these flags.
  posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  char arg0[] = "sh";
  char arg1[] = "-c";
  char* argv[] = {arg0, arg1, const_cast<char*>(line.c_str()), nullptr};
  pid_t pid = 0;
  if (int rc = posix_spawn(&pid, "/bin/sh", &spawn.actions, &spawn.attr, argv, environ); rc != 0) {
    return model::fail(model::io_err(rc));
  }
  // While this process held a write end, the pipes would never report end of file and drain would
  // keep waiting.
  out.close_write();
  err.close_write();

  std::string out_bytes, err_bytes;
  Drained drained = Drained::Ended;
  {
    // If stop was already requested, the callback runs right here and drain returns at its first
    // poll. Leaving the block waits for a callback in progress, so it cannot use the pipe after
    // the pipe is gone.
    std::stop_callback on_stop(stop, [&stopped] { (void)!::write(stopped.fd[1], "", 1); });
    drained = drain(out, err, out_bytes, err_bytes, stopped.fd[0]);
  }
  out.close_read();
  err.close_read();
  // Asked to stop (the program ends), the command is left to run on, as it
  // would once the program is gone; it is not waited for.
  int status = 0;
  while (drained == Drained::Ended && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  std::string answer = text::lossy_utf8(out_bytes);
  if (!err_bytes.empty()) {
    if (!answer.empty() && answer.back() != '\n') answer += '\n';
    // trim_end returns a view into the temporary string, which lives until the end of this
    // statement; do not store the view.
    answer += trim_end(text::lossy_utf8(err_bytes));
  }
  if (answer.size() > ANSWER_LIMIT) {
    // Moves back to the start of a character so that none is split: if the limit falls on the
    // second byte of "é", the cut goes one byte earlier. The marker is added on top of the limit.
    std::size_t cut = ANSWER_LIMIT;
    while (cut > 0 && (static_cast<unsigned char>(answer[cut]) & 0xC0) == 0x80) --cut;
    answer.resize(cut);
    answer += TRUNCATED;
  }
  return answer;
}

}  // namespace ks_core::shell
