// Runs a check in a child process that has dropped to the unprivileged user
// 65534 first, so "permission denied" cases hold even when tests run as root.
#pragma once

#include <functional>

namespace ks_test {

// Forks; the child drops its group and user to 65534 (when it is root) and
// exits with the value `check` answers. Answers that exit status, or -1 when
// the child could not run or was killed.
int run_as_nobody(const std::function<int()>& check);

}  // namespace ks_test
