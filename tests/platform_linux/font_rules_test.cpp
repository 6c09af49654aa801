#include "platform_linux/font_rules.hpp"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace fonts = ks_platform_linux::fonts;

namespace {

std::string system_config() {
  FcChar8* name = FcConfigFilename(nullptr);
  std::string path = name ? reinterpret_cast<const char*>(name) : "";
  FcStrFree(name);
  return path;
}

FcConfig* load(const std::string& doc) {
  FcConfig* config = FcConfigCreate();
  EXPECT_TRUE(FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(doc.c_str()),
                                             FcTrue));
  EXPECT_TRUE(FcConfigBuildFonts(config));
  return config;
}

FcPattern* substituted(FcConfig* config, std::string_view family) {
  FcPattern* p = FcPatternCreate();
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(std::string(family).c_str()));
  FcConfigSubstitute(config, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  return p;
}

std::vector<std::string> families(FcPattern* p) {
  std::vector<std::string> out;
  FcChar8* s = nullptr;
  for (int i = 0; FcPatternGetString(p, FC_FAMILY, i, &s) == FcResultMatch; ++i)
    out.emplace_back(reinterpret_cast<const char*>(s));
  return out;
}

std::vector<std::string> families(FcConfig* config, std::string_view family) {
  FcPattern* p = substituted(config, family);
  auto out = families(p);
  FcPatternDestroy(p);
  return out;
}

std::string matched(FcConfig* config, std::string_view family) {
  FcPattern* p = substituted(config, family);
  FcResult result;
  FcPattern* m = FcFontMatch(config, p, &result);
  FcPatternDestroy(p);
  if (!m) return "";
  auto out = families(m);
  FcPatternDestroy(m);
  return out.empty() ? "" : out.front();
}

// The font fontconfig matches for `family` at `weight` and 13 px, with every
// property the engine draws it with; the caller destroys it.
FcPattern* match_at(FcConfig* config, std::string_view family, int weight) {
  FcPattern* p = FcPatternCreate();
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(std::string(family).c_str()));
  FcPatternAddInteger(p, FC_WEIGHT, weight);
  FcPatternAddDouble(p, FC_PIXEL_SIZE, 13);
  FcConfigSubstitute(config, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult result;
  FcPattern* m = FcFontMatch(config, p, &result);
  FcPatternDestroy(p);
  return m;
}

std::string file_of(FcConfig* config, std::string_view family) {
  FcPattern* m = match_at(config, family, FC_WEIGHT_REGULAR);
  FcChar8* file = nullptr;
  std::string out;
  if (m && FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch)
    out = reinterpret_cast<const char*>(file);
  if (m) FcPatternDestroy(m);
  return out;
}

// The system's configuration with `rules` over it.
std::string with_rules(std::string_view base, const std::string& rules) {
  return "<?xml version=\"1.0\"?>\n<fontconfig>\n  <include>" + std::string(base) + "</include>\n" +
         rules + "</fontconfig>\n";
}

}  // namespace

// The Mac-only names keep only themselves; every other family, generic or
// installed, is substituted exactly as the system's own configuration does.
TEST(FontRules, MacOnlyNamesStandAloneAndOtherFamiliesAreUntouched) {
  const std::string base = system_config();
  ASSERT_FALSE(base.empty());
  FcConfig* plain = load(with_rules(base, ""));
  FcConfig* ruled = load(fonts::font_config(base));
  for (std::string_view family : fonts::mac_only_families()) {
    EXPECT_GT(families(plain, family).size(), 1u) << family << ": the system adds no fallbacks";
    EXPECT_EQ(families(ruled, family), std::vector<std::string>{std::string(family)}) << family;
  }
  for (std::string_view family : {"DejaVu Sans", "system-ui", "sans-serif", "monospace", "Arial"})
    EXPECT_EQ(families(ruled, family), families(plain, family)) << family;
  EXPECT_EQ(matched(ruled, "DejaVu Sans:bold"), matched(plain, "DejaVu Sans:bold"));
  FcConfigDestroy(plain);
  FcConfigDestroy(ruled);
}

// A font that is installed under a name the rules cover is still the one
// found for that name; names and paths reach the document escaped.
TEST(FontRules, AnInstalledFontOfACoveredNameIsStillFound) {
  const std::string base = system_config();
  const std::vector<std::string_view> installed = {"DejaVu Sans"};
  FcConfig* ruled = load(with_rules(base, fonts::trim_rules(installed)));
  EXPECT_EQ(families(ruled, "DejaVu Sans"), std::vector<std::string>{"DejaVu Sans"});
  EXPECT_EQ(matched(ruled, "DejaVu Sans"), "DejaVu Sans");
  FcConfigDestroy(ruled);

  const std::vector<std::string_view> odd = {"A&B <C>"};
  EXPECT_NE(fonts::trim_rules(odd).find("<string>A&amp;B &lt;C&gt;</string>"), std::string::npos);
  EXPECT_NE(fonts::font_config("/x&y/fonts.conf")
                .find("<include ignore_missing=\"yes\">/x&amp;y/fonts.conf</include>"),
            std::string::npos);
}

// "system-ui" is settled only when fontconfig's font for it is not the first
// family of its pattern and is the font the next name gives; then that font
// is the pattern's only family and still the one matched, while a request for
// the font itself, or for the next name, keeps all its fallbacks. Families
// whose first choice is installed, or whose font differs from the next
// name's, are left alone.
TEST(FontRules, SystemUiIsSettledOnlyOnTheFontTheNextNameGives) {
  const std::string base = system_config();
  FcConfig* plain = load(with_rules(base, ""));
  const fonts::Settled settled = fonts::settle_rules(plain, "system-ui", "sans-serif");
  const std::string font = matched(plain, "sans-serif");
  if (families(plain, "system-ui").front() == matched(plain, "system-ui") ||
      matched(plain, "system-ui") != font) {
    EXPECT_EQ(settled.before + settled.after, "")
        << "system-ui's first choice is installed, or its font is not sans-serif's";
  } else {
    EXPECT_NE(settled.before.find("<string>" + font + "</string>"), std::string::npos);
    FcConfig* config = load(fonts::font_config(base, settled));
    EXPECT_EQ(families(config, "system-ui"), std::vector<std::string>{font});
    EXPECT_EQ(matched(config, "system-ui"), font);
    for (const std::string& other : {font, std::string("sans-serif"), std::string("Cantarell")})
      EXPECT_EQ(families(config, other), families(plain, other)) << other;
    FcConfigDestroy(config);
  }
  for (auto [family, next] : {std::pair{"DejaVu Sans", "sans-serif"},
                              std::pair{"Cantarell Not Installed", "monospace"}}) {
    const fonts::Settled none = fonts::settle_rules(plain, family, next);
    EXPECT_EQ(none.before + none.after, "") << family;
  }
  FcConfigDestroy(plain);
}

// A list's first name settled on the font the list ends at is drawn exactly
// as before (the same file, face and rendering at every weight), found with
// one family: "-apple-system" as "system-ui" (itself settled on the font
// "sans-serif" gives) and "ui-monospace" as "monospace". Where "system-ui"
// is not settled, "-apple-system" is not either.
TEST(FontRules, SettledNamesDrawTheFontTheirListEndsAt) {
  const std::string base = system_config();
  FcConfig* plain = load(with_rules(base, ""));
  const fonts::Settled settled = fonts::page_settles(plain);
  const fonts::Settled ui = fonts::settle_rules(plain, "system-ui", "sans-serif");
  EXPECT_EQ(settled.font, ui.font);
  FcConfig* ruled = load(fonts::font_config(base, settled));
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!fonts::installed(plain, "ui-monospace") && !fonts::installed(plain, "Menlo"))
    pairs.push_back({"ui-monospace", "monospace"});
  if (ui.font.empty()) {
    EXPECT_EQ(settled.before.find("<string>-apple-system</string>"), std::string::npos);
  } else {
    pairs.push_back({"-apple-system", "sans-serif"});
    pairs.push_back({"system-ui", "sans-serif"});
  }
  for (const auto& [name, end] : pairs) {
    EXPECT_EQ(families(ruled, name).size(), 1u) << name;
    for (int weight : {FC_WEIGHT_REGULAR, FC_WEIGHT_SEMIBOLD, FC_WEIGHT_BOLD}) {
      FcPattern* now = match_at(ruled, name, weight);
      FcPattern* before = match_at(plain, end, weight);
      ASSERT_TRUE(now && before) << name;
      EXPECT_TRUE(FcPatternEqual(now, before)) << name << " at weight " << weight;
      FcPatternDestroy(now);
      FcPatternDestroy(before);
    }
  }
  for (std::string_view other : {"sans-serif", "monospace", "DejaVu Sans", "DejaVu Sans Mono"})
    EXPECT_EQ(families(ruled, other), families(plain, other)) << other;
  FcConfigDestroy(ruled);
  FcConfigDestroy(plain);
}

// A font installed under a name that comes before the list's end keeps the
// list's first name unsettled, so the engine still walks to that font: Menlo
// for "ui-monospace", "SF Pro Text" for "-apple-system".
TEST(FontRules, AnInstalledNameBeforeTheListsEndKeepsItsFirstNameUnsettled) {
  const std::string base = system_config();
  FcConfig* plain = load(with_rules(base, ""));
  const std::string font_file = file_of(plain, "monospace");
  ASSERT_FALSE(font_file.empty());
  FcConfigDestroy(plain);
  for (std::string_view name : {"Menlo", "SF Pro Text"}) {
    ks_test::TempDir dir;
    const std::string copy = dir.write("fonts/named.ttf", ks_test::file_text(font_file));
    // The copy is scanned under `name` alone.
    const std::string rename = "<match target=\"scan\"><test name=\"file\"><string>" + copy +
                               "</string></test><edit name=\"family\" mode=\"assign_replace\">"
                               "<string>" +
                               std::string(name) + "</string></edit></match>";
    const std::string doc =
        with_rules(base, "  <dir>" + dir.at("fonts") + "</dir>\n  <cachedir>" + dir.at("cache") +
                             "</cachedir>\n  " + rename + "\n");
    FcConfig* config = load(doc);
    EXPECT_TRUE(fonts::installed(config, name)) << name;
    const fonts::Settled settled = fonts::page_settles(config);
    const std::string_view first = name == "Menlo" ? "ui-monospace" : "-apple-system";
    EXPECT_EQ(settled.before.find("<string>" + std::string(first) + "</string>"), std::string::npos)
        << name;
    FcConfigDestroy(config);
  }
  EXPECT_FALSE(fonts::installed(nullptr, "Cantarell Not Installed"));
}

// What the window does: the file it hands its web processes, once fontconfig
// is pointed at it, loads the system's configuration with the rules. Written
// once; a second start finds it as it is; no folder, no file.
TEST(FontRules, TheWrittenConfigurationCarriesTheRules) {
  ks_test::TempDir dir;
  EXPECT_EQ(fonts::font_config_path(""), "");
  const std::string path = fonts::font_config_path(dir.at("cache/org.tarvelo.Tarvelo"));
  ASSERT_TRUE(fonts::write_font_config(path));
  const std::string first = ks_test::file_text(path);
  ASSERT_TRUE(fonts::write_font_config(path));
  EXPECT_EQ(ks_test::file_text(path), first);
  EXPECT_NE(first.find("<string>SF Pro Text</string>"), std::string::npos);
  EXPECT_FALSE(fonts::write_font_config(""));
  dir.write("plain", "x");
  EXPECT_FALSE(fonts::write_font_config(fonts::font_config_path(dir.at("plain/under-a-file"))));

  EXPECT_EXIT(
      {
        FcConfig* plain = load(with_rules(system_config(), ""));
        setenv("FONTCONFIG_FILE", path.c_str(), 1);
        FcConfig* config = FcInitLoadConfigAndFonts();
        if (families(config, "SF Pro Text") != std::vector<std::string>{"SF Pro Text"})
          std::exit(4);
        if (families(config, "sans-serif").size() < 2) std::exit(5);
        if (matched(config, "DejaVu Sans") != "DejaVu Sans") std::exit(6);
        if (matched(config, "system-ui") != matched(plain, "system-ui")) std::exit(7);
        if (families(config, "DejaVu Sans") != families(plain, "DejaVu Sans")) std::exit(8);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}
