// Runs part of a test as an unprivileged user, so that "permission denied"
// cases hold even when the tests run as root, which no permission bit stops.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace ks_test {

// Whether as_nobody really changes user (only root can). Without it the child
// runs as the caller, which permission bits already hold back; a case that
// needs a second user skips with this reason.
bool can_drop_rights();
inline constexpr const char* kNeedsRoot = "needs root to run part of the test as a second user";

// Forks; the child drops its groups, group and user to 65534 when it is root,
// runs `body` and hands its answer back through a pipe. A child that crashes or
// cannot drop its rights answers "child failed". The body must not use gtest
// assertions: it runs in another process.
std::string as_nobody(const std::function<std::string()>& body);
// `as_nobody` with the deadline of `in_child_within`.
std::string as_nobody_within(std::chrono::milliseconds deadline,
                             const std::function<std::string()>& body);

// The same without changing user: for a child that changes what only it
// should see (its mount namespace, its limits).
std::string in_child(const std::function<std::string()>& body);

// `in_child` with a deadline, so that a call that blocks for ever (an open()
// that waits on a FIFO) fails the test instead of holding up the whole run: a
// child still running then is killed and answers "timed out".
std::string in_child_within(std::chrono::milliseconds deadline,
                            const std::function<std::string()>& body);

}  // namespace ks_test
