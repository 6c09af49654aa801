// The network-share test servers of tests/support/share_servers, run as a
// child of the test: its KEY=VALUE lines are read until "READY"; closing its
// input (the destructor) makes it end every server by its pid, and the
// destructor then waits for it by its own pid.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace ks_test {

class ShareServers {
 public:
  // `script` is the path of tests/support/share_servers.
  explicit ShareServers(const std::string& script);
  ~ShareServers();
  ShareServers(const ShareServers&) = delete;
  ShareServers& operator=(const ShareServers&) = delete;

  // A value it printed, or empty.
  std::string get(const std::string& key) const;
  // Empty when the service runs, else why it could not start.
  std::string skip_reason(const std::string& service) const;
  // Exports the bus and runtime variables the clients need.
  void export_env() const;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::map<std::string, std::string> values_;
};

}  // namespace ks_test
