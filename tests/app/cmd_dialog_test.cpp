// The folder-dialog commands with the host's dialog replaced by a script of
// answers: which titles were shown, what each call answered, what was saved.
#include <gtest/gtest.h>

#include <deque>

#include "app/cmd_fixture.hpp"

namespace ks_app {
namespace {

using Json = nlohmann::ordered_json;

class DialogHost final : public HostPort {
 public:
  void emit(std::string_view, std::string) override {}
  void choose_folder(std::string title,
                     std::function<void(std::optional<std::string>)> done) override {
    titles.push_back(title);
    auto next = answers.empty() ? std::nullopt : answers.front();
    if (!answers.empty()) answers.pop_front();
    done(next);
  }
  std::vector<std::string> titles;
  std::deque<std::optional<std::string>> answers;
};

struct DialogRig : test::AppRig<DialogHost> {
  DialogRig() : AppRig([](ks_test::TempDir& t) { t.mkdir("chosen"); }) {}
  Reply call(std::string_view name, std::string_view payload) {
    return app->dispatcher().call(name, payload).value();
  }
};

TEST(DialogCmds, PickFolderOpensTheChoiceAndSavesTheTabs) {
  DialogRig r;
  const std::string tabs = r.tree.at("config/tabs.json");
  EXPECT_EQ(r.call("pick_folder", R"({"side":"centre"})"), (Reply{false, "NotFound"}));
  EXPECT_TRUE(r.host.titles.empty());  // no dialog for a bad side

  r.host.answers = {std::nullopt, r.tree.at("chosen"), r.tree.at("missing")};
  EXPECT_EQ(r.call("pick_folder", R"({"side":"right"})"), (Reply{true, "null"}));
  EXPECT_FALSE(ks_test::exists(tabs));

  Reply picked = r.call("pick_folder", R"({"side":"right"})");
  ASSERT_TRUE(picked.ok) << picked.text;
  EXPECT_EQ(Json::parse(picked.text)["right"]["path"], r.tree.at("chosen"));
  EXPECT_TRUE(ks_test::exists(tabs));
  const std::string saved = ks_test::file_text(tabs);

  EXPECT_EQ(r.call("pick_folder", R"({"side":"right"})"), (Reply{false, "NotFound"}));
  EXPECT_EQ(ks_test::file_text(tabs), saved);
  EXPECT_EQ(r.host.titles, (std::vector<std::string>{"Open Folder", "Open Folder", "Open Folder"}));
}

// The dialog hands over the folder's own bytes: a name that is not UTF-8
// opens as it is, shown in its lossy form.
TEST(DialogCmds, PickFolderOpensAFolderWhoseNameIsNotUtf8) {
  DialogRig r;
  r.tree.mkdir("caf\xe9");
  r.host.answers = {r.tree.at("caf\xe9")};
  Reply picked = r.call("pick_folder", R"({"side":"left"})");
  ASSERT_TRUE(picked.ok) << picked.text;
  EXPECT_EQ(Json::parse(picked.text)["left"]["path"], r.tree.at("caf\xef\xbf\xbd"));
}

TEST(DialogCmds, ChooseFolderPathAnswersTextOrNull) {
  DialogRig r;
  r.host.answers = {std::string("/tmp/caf\xe9"), std::nullopt};
  EXPECT_EQ(r.call("choose_folder_path", "{}"), (Reply{true, "\"/tmp/caf\xef\xbf\xbd\""}));
  EXPECT_EQ(r.call("choose_folder_path", "{}"), (Reply{true, "null"}));
  EXPECT_EQ(r.host.titles, (std::vector<std::string>{"Choose Folder", "Choose Folder"}));
}

}  // namespace
}  // namespace ks_app
