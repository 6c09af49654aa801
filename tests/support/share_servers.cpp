/*
 * Starts a script that brings up servers and learns from its output what is available. The
 * constructor blocks while it reads KEY=value lines into values_, until READY or the end of the
 * output; the query methods then work from that map alone. The script's input pipe stays open
 * while the object lives, and the destructor closes it before waiting for the script to exit.
 */
#include "support/share_servers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace ks_test {

ShareServers::ShareServers(const std::string& script) {
  int in[2], out[2];
  // Close-on-exec leaves the script only the copies made as descriptors 0 and 1. If it inherited
  // the write end of its own input, closing input_ would never give it an end of file.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    values_["SMB"] = values_["AVAHI"] = "skip: no pipes";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  char* argv[] = {const_cast<char*>(script.c_str()), nullptr};
  const int rc = ::posix_spawn(&pid_, script.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  if (rc != 0) {
    pid_ = -1;
    ::close(out[0]);
    values_["SMB"] = values_["AVAHI"] = "skip: " + script + " did not start";
    return;
  }
  FILE* lines = ::fdopen(out[0], "r");
  char buf[4096];
  while (lines && std::fgets(buf, sizeof buf, lines)) {
    std::string line(buf);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (line == "READY") break;
    // Only the first equals sign splits, so "A=unix:path=/x" keeps "unix:path=/x" as its value.
    if (auto eq = line.find('='); eq != std::string::npos)
      values_[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (lines) std::fclose(lines);
  if (!values_.contains("SMB")) values_["SMB"] = "skip: the servers did not start";
  if (!values_.contains("AVAHI")) values_["AVAHI"] = "skip: the servers did not start";
}

ShareServers::~ShareServers() {
  if (input_ >= 0) ::close(input_);
  if (pid_ <= 0) return;
  // 150 rounds of 100 ms give the script about 15 seconds to clean up before SIGTERM.
  for (int i = 0; i < 150; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string ShareServers::get(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

std::string ShareServers::skip_reason(const std::string& service) const {
  const std::string v = get(service);
  if (v == "ready") return {};
  // The prefix is six characters long: "skip: no pipes" answers "no pipes".
  return v.starts_with("skip: ") ? v.substr(6) : (v.empty() ? "not started" : v);
}

void ShareServers::export_env() const {
  for (const char* key : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",
                          "GVFS_REMOTE_VOLUME_MONITOR_IGNORE", "DBUS_SYSTEM_BUS_ADDRESS"}) {
    const std::string v = get(key);
    // Existing values are overwritten, while missing or empty ones leave the environment alone.
    // setenv must not run while another thread reads the environment.
    if (!v.empty()) ::setenv(key, v.c_str(), 1);
  }
}

}  // namespace ks_test
