#include "platform_linux/font_rules.hpp"

#include <fontconfig/fontconfig.h>

#include <array>
#include <span>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/trim.hpp"

namespace ks_platform_linux::fonts {
namespace {

// The names of the page's font lists that only macOS has: the first four lead
// its sans-serif list (before "system-ui"), the last two its monospace list
// (before "monospace").
constexpr std::array<std::string_view, 6> kMacOnly = {
    "-apple-system", "BlinkMacSystemFont", "SF Pro Text", "Helvetica Neue", "ui-monospace", "Menlo",
};
constexpr std::span<const std::string_view> kSansLead = std::span(kMacOnly).first<4>();
constexpr std::span<const std::string_view> kMonoLead = std::span(kMacOnly).last<2>();

constexpr std::string_view kDocStart =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
    "<fontconfig>\n";

void append_text(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
}

// The family of the font fontconfig gives for `family`, and the first family
// of the pattern it matched (the name the engine compares that font with).
struct Answer {
  std::string first;
  std::string font;
};

Answer answer_for(FcConfig* config, std::string_view family) {
  Answer out;
  FcPattern* p = FcPatternCreate();
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(std::string(family).c_str()));
  FcConfigSubstitute(config, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcChar8* s = nullptr;
  if (FcPatternGetString(p, FC_FAMILY, 0, &s) == FcResultMatch)
    out.first = reinterpret_cast<const char*>(s);
  FcResult result;
  if (FcPattern* m = FcFontMatch(config, p, &result)) {
    if (FcPatternGetString(m, FC_FAMILY, 0, &s) == FcResultMatch)
      out.font = reinterpret_cast<const char*>(s);
    FcPatternDestroy(m);
  }
  FcPatternDestroy(p);
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  return ks_core::text::ascii_lower(a) == ks_core::text::ascii_lower(b);
}

// One rule for patterns led by `family` (and, when `also` is given, holding
// it anywhere in their list): the family list edited by `edit` (a fontconfig
// edit mode and any binding) with `value`.
std::string family_rule(std::string_view family, std::string_view edit, std::string_view value,
                        std::string_view also = {}) {
  std::string rule = "  <match target=\"pattern\"><test name=\"family\" qual=\"first\"><string>";
  append_text(rule, family);
  rule += "</string></test>";
  if (!also.empty()) {
    rule += "<test name=\"family\" qual=\"any\"><string>";
    append_text(rule, also);
    rule += "</string></test>";
  }
  rule += "<edit name=\"family\" ";
  rule += edit;
  rule += "><string>";
  append_text(rule, value);
  rule += "</string></edit></match>\n";
  return rule;
}

}  // namespace

std::span<const std::string_view> mac_only_families() { return kMacOnly; }

std::string trim_rules(std::span<const std::string_view> families) {
  std::string rules;
  for (std::string_view family : families)
    rules += family_rule(family, "mode=\"assign_replace\"", family);
  return rules;
}

// The rules of both; the font settled on stays the first one's.
Settled& Settled::operator+=(const Settled& more) {
  before += more.before;
  after += more.after;
  if (font.empty()) font = more.font;
  return *this;
}

Settled settle_on(std::string_view family, std::string_view font) {
  return {
      .before = family_rule(family, "mode=\"prepend_first\" binding=\"strong\"", font),
      // A pattern led by that font yet still holding `family` can only be one
      // that asked for `family`: a request for the font itself never has it.
      .after = family_rule(font, "mode=\"assign_replace\" binding=\"strong\"", font, family),
      .font = std::string(font),
  };
}

Settled settle_rules(FcConfig* config, std::string_view family, std::string_view next) {
  const Answer asked = answer_for(config, family);
  if (asked.font.empty() || same_name(asked.first, asked.font)) return {};
  if (!same_name(answer_for(config, next).font, asked.font)) return {};
  return settle_on(family, asked.font);
}

bool installed(FcConfig* config, std::string_view family) {
  FcPattern* p = FcPatternCreate();
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(std::string(family).c_str()));
  FcObjectSet* only = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(config, p, only);
  const bool any = fonts != nullptr && fonts->nfont > 0;
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(only);
  FcPatternDestroy(p);
  return any;
}

Settled page_settles(FcConfig* config) {
  auto none_installed = [config](std::span<const std::string_view> names) {
    for (std::string_view name : names)
      if (installed(config, name)) return false;
    return true;
  };
  Settled all = settle_rules(config, "system-ui", "sans-serif");
  if (!all.font.empty() && none_installed(kSansLead)) all += settle_on("-apple-system", all.font);
  if (none_installed(kMonoLead)) {
    const std::string mono = answer_for(config, "monospace").font;
    if (!mono.empty()) all += settle_on("ui-monospace", mono);
  }
  return all;
}

std::string font_config(std::string_view base, const Settled& settled) {
  std::string doc(kDocStart);
  doc += settled.before;
  doc += "  <include ignore_missing=\"yes\">";
  append_text(doc, base);
  doc += "</include>\n";
  doc += settled.after;
  doc += trim_rules(kMacOnly);
  doc += "</fontconfig>\n";
  return doc;
}

std::string font_config_path(const std::string& folder) {
  return folder.empty() ? std::string() : ks_core::paths::join(folder, "fontconfig.conf");
}

bool write_font_config(const std::string& path) {
  if (path.empty()) return false;
  FcChar8* base = FcConfigFilename(nullptr);
  if (base == nullptr) return false;
  const std::string base_path = reinterpret_cast<const char*>(base);
  FcStrFree(base);
  const std::string doc = font_config(base_path, page_settles(nullptr));
  if (ks_core::files::read_small(path) == doc) return true;
  return ks_core::files::write_atomic(path, doc).has_value();
}

}  // namespace ks_platform_linux::fonts
