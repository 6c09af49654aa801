#include "platform_linux/avahi.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stop_token>

extern char** environ;

namespace ks_platform_linux::avahi {

namespace {

using ks_core::model::os_error_text;
using ks_core::network::ToolFailure;
using ks_core::network::ToolOutput;
using ks_core::network::ToolRun;

// One run of the tool: start it, hand its output on, reap it.
ToolRun run_tool(const std::string& tool, std::string_view service, const ToolOutput& output,
                 const std::stop_token& stop) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected(ToolFailure{false, os_error_text(errno)});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The service type is ours; nothing from the network reaches this command.
  std::string type(service);
  char* argv[] = {const_cast<char*>(tool.c_str()),
                  const_cast<char*>("-p"),
                  const_cast<char*>("-r"),
                  const_cast<char*>("-k"),
                  type.data(),
                  nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::unexpected(ToolFailure{rc == ENOENT, os_error_text(rc)});
  }
  ToolRun run;
  {
    // A stop request ends the tool, whose end of the pipe then closes. The
    // tool is not reaped before this is gone, so its pid is still its own.
    std::stop_callback end_tool(stop, [pid] { ::kill(pid, SIGTERM); });
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        run = std::unexpected(ToolFailure{errno == ENOENT, os_error_text(errno)});
        break;
      }
      if (n == 0) break;
      output(std::string_view(buf, static_cast<std::size_t>(n)));
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

}  // namespace

ks_core::network::BrowseTool browse_tool(std::string path) {
  return [path = std::move(path)](std::string_view service, const ToolOutput& output,
                                  const std::stop_token& stop) {
    return run_tool(path, service, output, stop);
  };
}

}  // namespace ks_platform_linux::avahi
