#include "platform_linux/desktop.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform_linux/fixture.hpp"
#include "platform_linux/gio_util.hpp"
#include "platform_linux/opener.hpp"

using namespace ks_platform_linux;

namespace {

// Puts `dir` first on PATH for one test.
class PathFirst {
 public:
  explicit PathFirst(const std::string& dir) : old_(g_getenv("PATH") ? g_getenv("PATH") : "") {
    g_setenv("PATH", (dir + ":" + old_).c_str(), TRUE);
  }
  ~PathFirst() { g_setenv("PATH", old_.c_str(), TRUE); }

 private:
  std::string old_;
};

// Runs the default main context until `done` holds (bounded).
bool spin_until(const std::function<bool()>& done) {
  const gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
  return done();
}

}  // namespace

TEST(Terminal, StartsTheTerminalInTheFolderWithoutAShell) {
  ks_test::TempDir bin, work;
  const std::string record = bin / "record";
  // The fake terminal writes its working directory and its argument count.
  ks_test::write_file(bin / "x-terminal-emulator",
                      "#!/bin/sh\nprintf '%s|%s' \"$(pwd)\" \"$#\" > " + record + ".tmp && mv " + record +
                          ".tmp " + record + "\n",
                      0755);
  const std::string folder = work / "with space; $(touch pwned)";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  PathFirst path(bin.path());
  ASSERT_TRUE(open_terminal(folder));
  ASSERT_TRUE(ks_test::eventually([&] { return ks_test::exists_nofollow(record); }));
  EXPECT_EQ(ks_test::read_file_if(record), folder + "|0");
  EXPECT_FALSE(ks_test::exists_nofollow(folder + "/pwned"));
}

TEST(Terminal, FailsWithoutTheProgramOrTheFolder) {
  ks_test::TempDir bin;
  ks_test::write_file(bin / "x-terminal-emulator", "#!/bin/sh\n", 0755);
  {
    const std::string old = g_getenv("PATH");
    g_setenv("PATH", ("relative/dir:" + bin.path() + "-missing").c_str(), TRUE);
    auto got = open_terminal("/tmp");
    g_setenv("PATH", old.c_str(), TRUE);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "Io: Terminal could not open /tmp");
  }
  PathFirst path(bin.path());
  EXPECT_EQ(open_terminal(bin / "no-such-folder").error().text, "Terminal could not open " + (bin / "no-such-folder"));
}

TEST(Terminal, FindOnPathSkipsRelativeEntriesAndFolders) {
  ks_test::TempDir a, b;
  ASSERT_EQ(::mkdir((a / "tool").c_str(), 0755), 0);  // a folder of that name is not a program
  ks_test::write_file(b / "tool", "#!/bin/sh\n", 0755);
  const std::string old = g_getenv("PATH");
  g_setenv("PATH", (".:" + a.path() + "::" + b.path()).c_str(), TRUE);
  auto found = find_on_path("tool");
  g_setenv("PATH", old.c_str(), TRUE);
  EXPECT_EQ(found, b / "tool");
  EXPECT_EQ(find_on_path("../tool"), std::nullopt);
}

namespace {

// A private session bus with a fake file manager that records ShowItems.
class FakeFileManager : public testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    service_.reset(g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    client_.reset(g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    ASSERT_TRUE(service_ && client_);
  }
  void TearDown() override {
    if (registration_) g_dbus_connection_unregister_object(service_.get(), registration_);
    service_.reset();
    client_.reset();
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  void serve() {
    static const char xml[] =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "</interface></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          if (g_strcmp0(method, "ShowItems") == 0) {
            const gchar** uris = nullptr;
            g_variant_get(params, "(^a&ss)", &uris, nullptr);
            for (const gchar** u = uris; u && *u; ++u) static_cast<FakeFileManager*>(self)->shown_.push_back(*u);
            g_free(uris);
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(service_.get(), "/org/freedesktop/FileManager1",
                                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(
        service_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    ASSERT_TRUE(reply);
    g_variant_unref(reply);
  }

  GTestDBus* bus_ = nullptr;
  gio::Object<GDBusConnection> service_{nullptr}, client_{nullptr};
  guint registration_ = 0;
  std::vector<std::string> shown_;
};

}  // namespace

TEST_F(FakeFileManager, RevealAsksTheFileManagerToShowTheItem) {
  serve();
  const std::string path = "/tmp/some folder/caf\xc3\xa9 \xff.txt";  // need not exist
  std::vector<std::string> fallbacks;
  bool done = false;
  reveal::show_items(client_.get(), path, [&](const std::string& f) { fallbacks.push_back(f); },
                     [&] { done = true; });
  ASSERT_TRUE(spin_until([&] { return done; }));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(gio::path_from_file_uri(shown_[0]), path);
  EXPECT_TRUE(fallbacks.empty());
}

TEST_F(FakeFileManager, RevealWithoutAFileManagerOpensTheParentFolder) {
  std::vector<std::string> fallbacks;
  bool done = false;
  reveal::show_items(client_.get(), "/tmp/a/b.txt", [&](const std::string& f) { fallbacks.push_back(f); },
                     [&] { done = true; });
  ASSERT_TRUE(spin_until([&] { return done; }));
  EXPECT_EQ(fallbacks, std::vector<std::string>{"/tmp/a"});
}

TEST(Opener, OpensWithTheDefaultApplicationOfTheType) {
  ks_test::TempDir dir;
  const std::string record = dir / "opened";
  ks_test::write_file(dir / "fake-open", "#!/bin/sh\nprintf '%s' \"$1\" > " + record + ".tmp && mv " + record +
                                             ".tmp " + record + "\n", 0755);
  const std::string apps = std::string(g_get_user_data_dir()) + "/applications";
  g_mkdir_with_parents(apps.c_str(), 0755);
  ks_test::write_file(apps + "/ks-fake-open.desktop",
                      "[Desktop Entry]\nType=Application\nName=Fake\nExec=" + (dir / "fake-open") +
                          " %f\nMimeType=text/plain;\n");
  g_mkdir_with_parents(g_get_user_config_dir(), 0755);
  ks_test::write_file(std::string(g_get_user_config_dir()) + "/mimeapps.list",
                      "[Default Applications]\ntext/plain=ks-fake-open.desktop\n");
  const std::string file = dir / "notes \xff.txt";
  ks_test::write_file(file, "plain text\n");
  auto opened = opener::LinuxOpener().open(file);
  ASSERT_TRUE(opened) << opened.error().display();
  ASSERT_TRUE(ks_test::eventually([&] { return ks_test::exists_nofollow(record); }));
  EXPECT_EQ(ks_test::read_file_if(record), file);
  EXPECT_EQ(opener::LinuxOpener().open("relative/path").error().display(), "Io: Could not open relative/path");
}
