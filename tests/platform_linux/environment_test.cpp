// Every test of this program runs with folders of its own for the desktop's
// data, settings and caches, set before GLib first reads them: nothing reaches
// the real Trash, applications or settings, and no session bus is used unless
// a test starts its own.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct TestHome {
  std::string root;
  TestHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ks-plat-home.XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return;
    root = tmpl;
    for (const char* sub : {"data", "config", "cache", "sysdata"})
      std::filesystem::create_directories(root + "/" + sub);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root + "/sysdata:/usr/local/share:/usr/share").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root + "/sysconfig").c_str(), 1);
    ::setenv("GIO_USE_VFS", "local", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ~TestHome() {
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
};

const TestHome home;

}  // namespace
