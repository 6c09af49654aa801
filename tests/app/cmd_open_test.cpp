// The viewer's answers by name and content, and what the editor command
// opens, over real files with a recording opener.
#include <unistd.h>

#include "app/cmd_fixture.hpp"

namespace ks_app::test {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t kOverImageLimit = 8'388'609;  // one byte past 8 MiB

struct OpenRig : CmdRig {
  OpenRig()
      : CmdRig(false, [](ks_test::TempDir& t) {
          t.write("left/a.txt", "alpha");
          t.write("left/photo.JPG", "not really a picture");
          t.write("left/.png", "hidden text");
          t.write("left/bin", std::string("\x01\x00\x02", 3));
          t.mkdir("left/sub");
          t.symlink("left/to-a", t.at("left/a.txt"));
          t.symlink("left/to-sub", t.at("left/sub"));
          t.symlink("left/gone", t.at("left/missing"));
        }) {
    // An image or PDF past the limit; sparse, so it costs no disk.
    tree.write("left/scan.pdf", "");
    EXPECT_EQ(::truncate(tree.at("left/scan.pdf").c_str(), kOverImageLimit), 0);
    tree.symlink("left/link.pdf", tree.at("left/scan.pdf"));
    state.ws.show_hidden = true;  // for ".png"
    relist();
    env->opener = opener;
  }
  Json named(const std::string& name) {
    return Json{{"side", "left"}, {"gen", gen(Side::Left)}, {"name", name}};
  }
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
};

TEST(ViewCmd, AnswersByExtensionThenContent) {
  OpenRig r;
  struct Case {
    std::string name;
    std::string kind, encoding;
    std::uint64_t size;
    bool empty_text;
  } cases[] = {
      {"a.txt", "text", "UTF-8", 5, false},
      {"photo.JPG", "image", "image/jpeg", 20, false},
      // Only a leading dot: a hidden text file, not a picture.
      {".png", "text", "UTF-8", 11, false},
      {"bin", "hex", "hex", 3, false},
      // Too large to show, yet the viewer opens and says so.
      {"scan.pdf", "pdf", "application/pdf", kOverImageLimit, true},
      // A link answers the size of what it points at.
      {"to-a", "text", "UTF-8", 5, false},
      {"link.pdf", "pdf", "application/pdf", kOverImageLimit, true},
  };
  for (const auto& c : cases) {
    Json v = r.ok("panel_view", r.named(c.name));
    ASSERT_TRUE(v.is_object()) << c.name;
    EXPECT_EQ(v["kind"], c.kind) << c.name;
    EXPECT_EQ(v["encoding"], c.encoding) << c.name;
    EXPECT_EQ(v["size"], c.size) << c.name;
    EXPECT_EQ(v["text"].get<std::string>().empty(), c.empty_text) << c.name;
    EXPECT_EQ(v["folder"], false) << c.name;
  }
  EXPECT_EQ(r.ok("panel_view", r.named("a.txt"))["text"], "alpha");
  EXPECT_EQ(r.ok("panel_view", r.named("photo.JPG"))["text"], "bm90IHJlYWxseSBhIHBpY3R1cmU=");
}

TEST(ViewCmd, FoldersAndRefusals) {
  OpenRig r;
  for (const std::string name : {"sub", "to-sub"}) {
    Json v = r.ok("panel_view", r.named(name));
    EXPECT_EQ(v["folder"], true) << name;
    EXPECT_EQ(v["kind"], "folder") << name;
    EXPECT_EQ(v["path"], r.tree.at("left/" + name)) << name;
  }
  Json stale = r.named("a.txt");
  stale["gen"] = r.gen(Side::Left) + 1;
  EXPECT_EQ(r.send("panel_view", stale), error("StaleGen"));
  EXPECT_EQ(r.send("panel_view", r.named("gone")), error("NotFound"));
  EXPECT_EQ(r.send("panel_view", r.named("..")), error("NotFound"));
}

TEST(EditCmd, OpensFilesOnlyAndNeverAFolder) {
  OpenRig r;
  for (const std::string name : {"sub", "to-sub"}) {
    EXPECT_EQ(r.send("panel_edit", r.named(name)), error("Io: Choose a file")) << name;
  }
  Json stale = r.named("a.txt");
  stale["gen"] = r.gen(Side::Left) + 1;
  EXPECT_EQ(r.send("panel_edit", stale), error("StaleGen"));
  EXPECT_EQ(r.opener->opened, std::vector<std::string>{}) << "nothing was opened";

  Json v = r.ok("panel_edit", r.named("a.txt"));
  EXPECT_EQ(v, (Json{{"path", r.tree.at("left/a.txt")}, {"name", "a.txt"}}));
  // A link that cannot be followed is handed over like a file.
  r.ok("panel_edit", r.named("gone"));
  EXPECT_EQ(r.opener->opened,
            (std::vector<std::string>{r.tree.at("left/a.txt"), r.tree.at("left/gone")}));
}

}  // namespace
}  // namespace ks_app::test
