// Headless instances of the program (the ipc_driver), each with a settings
// folder of its own, for the tests that run two at once or one after a kill.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace ks_app::test {

using namespace std::chrono_literals;

inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// One headless instance of the program on `folder`, reading the commands of
// `script` and answering into `answers`.
inline pid_t start_instance(const std::string& folder, const std::string& script,
                            const std::string& answers, const std::string& config,
                            const std::string& hold = "") {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const int in = ::open(script.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(answers.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) _exit(127);
  const std::string held = "--hold-writes-while=" + hold;
  if (hold.empty()) {
    ::execl(KS_IPC_DRIVER, KS_IPC_DRIVER, "--slow-writes=100", folder.c_str(), nullptr);
  } else {
    ::execl(KS_IPC_DRIVER, KS_IPC_DRIVER, "--slow-writes=100", held.c_str(), folder.c_str(),
            nullptr);
  }
  _exit(127);
}

// Waits for an instance started here to end (killed by its pid when it
// takes too long); true when it ended by itself with status 0.
inline bool ended_well(pid_t pid) {
  int status = 0;
  const bool ended = wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace ks_app::test
