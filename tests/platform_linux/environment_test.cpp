// Every test of this program runs with folders of its own for the desktop's
// data, settings and caches, set before GLib first reads them: nothing reaches
// the real Trash, applications or settings, and no session bus is used unless
// a test starts its own.
#include <cstdlib>
#include <string>

#include "support/temp_dir.hpp"

namespace {

struct TestHome {
  ks_test::TempDir dir;
  const std::string root = dir.path();
  TestHome() {
    for (const char* sub : {"data", "config", "cache", "sysdata"}) dir.mkdir(sub);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root + "/sysdata:/usr/local/share:/usr/share").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root + "/sysconfig").c_str(), 1);
    ::setenv("GIO_USE_VFS", "local", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
};

const TestHome home;

}  // namespace
