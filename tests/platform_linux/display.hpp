// A GTK display for the test program: the existing DISPLAY, or an Xvfb
// started on first use and stopped at exit. Tests skip when neither works.
#pragma once

#ifdef KS_HAVE_GTK
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform_linux/desktop.hpp"

namespace ks_test {

class Display : public testing::Test {
 public:
  static void SetUpTestSuite() {
    static bool tried = false;
    if (tried) return;
    tried = true;
    if (!g_getenv("DISPLAY")) start_xvfb();
    ready_ = g_getenv("DISPLAY") && gtk_init_check(nullptr, nullptr);
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no X display (Xvfb missing?)";
  }

  static void start_xvfb() {
    const auto xvfb = ks_platform_linux::find_on_path("Xvfb");
    if (!xvfb) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execl(xvfb->c_str(), "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
              "640x480x24", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return;
    xvfb_pid_ = pid;
    owner_pid_ = ::getpid();
    // A forked child (a death test) runs these handlers too when it exits;
    // only the process that started the server stops it.
    std::atexit([] {
      if (::getpid() != owner_pid_) return;
      ::kill(xvfb_pid_, SIGTERM);
      ::waitpid(xvfb_pid_, nullptr, 0);
    });
    g_setenv("DISPLAY", (":" + number).c_str(), TRUE);
  }

  // Runs the main loop until `slot` is filled (at most ten seconds).
  template <typename T>
  static T wait_for(std::optional<T>& slot) {
    const gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!slot && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
    return slot.value();
  }

  static inline bool ready_ = false;
  static inline pid_t xvfb_pid_ = 0;
  static inline pid_t owner_pid_ = 0;
};

}  // namespace ks_test
#endif
