/*
 * Checks the desktop actions: opening a terminal in a folder, finding programs on PATH, revealing
 * an item in the file manager and opening a file with its default application. Fake programs stand
 * in for the real ones and write what they received to a record file, which the test waits for and
 * then compares. The reveal tests talk to a fake service on a session bus of their own.
 */
#include "platform_linux/desktop.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform_linux/fixture.hpp"
#include "platform_linux/gio_util.hpp"
#include "platform_linux/opener.hpp"
#include "platform_linux/session_bus.hpp"

using namespace ks_platform_linux;

namespace {

// Puts `dir` first on PATH for one test.
class PathFirst {
 public:
  // The old value is copied into a string before g_setenv replaces it, since the pointer from
  // g_getenv may not outlive the change.
  explicit PathFirst(const std::string& dir) : old_(g_getenv("PATH") ? g_getenv("PATH") : "") {
    g_setenv("PATH", (dir + ":" + old_).c_str(), TRUE);
  }
  // Runs on an early return from a failed ASSERT too, so later tests get the old PATH back.
  ~PathFirst() { g_setenv("PATH", old_.c_str(), TRUE); }

 private:
  std::string old_;
};

}  // namespace

TEST(Terminal, StartsTheTerminalInTheFolderWithoutAShell) {
  ks_test::TempDir bin, work;
  // The script writes to a .tmp name and then renames it, so once the record exists it is complete
  // and the wait below cannot catch half of it.
  const std::string record = bin.at("record");
  // The fake terminal writes its working directory and its argument count.
  ks_test::write_file(bin.at("x-terminal-emulator"),
                      "#!/bin/sh\nprintf '%s|%s' \"$(pwd)\" \"$#\" > " + record + ".tmp && mv " +
                          record + ".tmp " + record + "\n",
                      0755);
  // If a shell ever expanded this name, the command inside it would create a file called pwned.
  const std::string folder = work.at("with space; $(touch pwned)");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  PathFirst path(bin.path());
  ASSERT_TRUE(open_terminal(folder));
  ASSERT_TRUE(ks_test::eventually([&] { return ks_test::exists(record); }));
  // The folder arrives as the working directory, not as an argument, hence the count of 0.
  EXPECT_EQ(ks_test::file_text(record), folder + "|0");
  EXPECT_FALSE(ks_test::exists(folder + "/pwned"));
}

TEST(Terminal, FailsWithoutTheProgramOrTheFolder) {
  ks_test::TempDir bin;
  ks_test::write_file(bin.at("x-terminal-emulator"), "#!/bin/sh\n", 0755);
  {
    const std::string old = g_getenv("PATH");
    // PATH is replaced, not extended, so a terminal installed on the machine cannot be found. It
    // is restored right after the call, before an ASSERT can leave the test.
    g_setenv("PATH", ("relative/dir:" + bin.path() + "-missing").c_str(), TRUE);
    auto got = open_terminal("/tmp");
    g_setenv("PATH", old.c_str(), TRUE);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "Io: Terminal could not open /tmp");
  }
  // Now the program can be found, so the missing folder is the cause of the failure.
  PathFirst path(bin.path());
  EXPECT_EQ(open_terminal(bin.at("no-such-folder")).error().text,
            "Terminal could not open " + (bin.at("no-such-folder")));
}

TEST(Terminal, FindOnPathSkipsRelativeEntriesAndFolders) {
  ks_test::TempDir a, b;
  ASSERT_EQ(::mkdir((a.at("tool")).c_str(), 0755), 0);  // a folder of that name is not a program
  ks_test::write_file(b.at("tool"), "#!/bin/sh\n", 0755);
  const std::string old = g_getenv("PATH");
  // Searched in order: "." is relative, the first folder holds only a directory called tool, the
  // empty entry is skipped, and the last folder has the real program.
  g_setenv("PATH", (".:" + a.path() + "::" + b.path()).c_str(), TRUE);
  auto found = find_on_path("tool");
  g_setenv("PATH", old.c_str(), TRUE);
  EXPECT_EQ(found, b.at("tool"));
  EXPECT_EQ(find_on_path("../tool"), std::nullopt);
}

namespace {

constexpr const char* FILE_MANAGER_XML =
    "<interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' "
    "direction='in'/></method>"
    "</interface>";

class FakeFileManager : public testing::Test {
 protected:
  // Called by the test and not during setup, so a test can also run with nobody owning the file
  // manager's name.
  void serve() {
    bus_.serve("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", FILE_MANAGER_XML,
               [this](const std::string& method, GVariant* params) {
                 if (method != "ShowItems") return;
                 const gchar** uris = nullptr;
                 // This format allocates only the array; the strings still belong to `params`.
                 // They are therefore copied into `shown_`, and only the array is freed.
                 g_variant_get(params, "(^a&ss)", &uris, nullptr);
                 for (const gchar** u = uris; u && *u; ++u) shown_.push_back(*u);
                 g_free(uris);
               });
  }
  GDBusConnection* client() { return bus_.client(); }

  ks_test::SessionBus bus_;
  std::vector<std::string> shown_;
};

}  // namespace

TEST_F(FakeFileManager, RevealAsksTheFileManagerToShowTheItem) {
  serve();
  const std::string path = "/tmp/some folder/caf\xc3\xa9 \xff.txt";  // need not exist
  std::vector<std::string> fallbacks;
  bool done = false;
  // The answer comes through callbacks while spin_until runs: the first receives a folder to open
  // instead, the second marks the end in either case.
  reveal::show_items(
      client(), path, [&](const std::string& f) { fallbacks.push_back(f); }, [&] { done = true; });
  ASSERT_TRUE(ks_test::spin_until([&] { return done; }));
  ASSERT_EQ(shown_.size(), 1u);
  // Turning the URI back into a path shows that the space, the accent and the invalid byte 0xff
  // were all escaped without loss.
  EXPECT_EQ(gio::path_from_file_uri(shown_[0]), path);
  EXPECT_TRUE(fallbacks.empty());
}

TEST_F(FakeFileManager, RevealWithoutAFileManagerOpensTheParentFolder) {
  std::vector<std::string> fallbacks;
  bool done = false;
  // serve() was not called, so the request finds no file manager and the parent of b.txt goes to
  // the fallback.
  reveal::show_items(
      client(), "/tmp/a/b.txt", [&](const std::string& f) { fallbacks.push_back(f); },
      [&] { done = true; });
  ASSERT_TRUE(ks_test::spin_until([&] { return done; }));
  EXPECT_EQ(fallbacks, std::vector<std::string>{"/tmp/a"});
}

TEST(Opener, OpensWithTheDefaultApplicationOfTheType) {
  ks_test::TempDir dir;
  const std::string record = dir.at("opened");
  ks_test::write_file(dir.at("fake-open"),
                      "#!/bin/sh\nprintf '%s' \"$1\" > " + record + ".tmp && mv " + record +
                          ".tmp " + record + "\n",
                      0755);
  // The user data and config folders point into a temporary home set up before the tests start, so
  // the real applications and defaults are not touched.
  const std::string apps = std::string(g_get_user_data_dir()) + "/applications";
  g_mkdir_with_parents(apps.c_str(), 0755);
  ks_test::write_file(apps + "/ks-fake-open.desktop",
                      "[Desktop Entry]\nType=Application\nName=Fake\nExec=" +
                          (dir.at("fake-open")) + " %f\nMimeType=text/plain;\n");
  g_mkdir_with_parents(g_get_user_config_dir(), 0755);
  // Makes the fake entry the default for text/plain; its Exec line receives the file's path in
  // place of %f.
  ks_test::write_file(std::string(g_get_user_config_dir()) + "/mimeapps.list",
                      "[Default Applications]\ntext/plain=ks-fake-open.desktop\n");
  const std::string file = dir.at("notes \xff.txt");
  ks_test::write_file(file, "plain text\n");
  auto opened = opener::LinuxOpener().open(file);
  ASSERT_TRUE(opened) << opened.error().display();
  ASSERT_TRUE(ks_test::eventually([&] { return ks_test::exists(record); }));
  // The name contains the byte 0xff, so equality means that the path reached the program byte for
  // byte.
  EXPECT_EQ(ks_test::file_text(record), file);
  EXPECT_EQ(opener::LinuxOpener().open("relative/path").error().display(),
            "Io: Could not open relative/path");
}
