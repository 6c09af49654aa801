/*
 * Turns the small settings files into values and back. SettingsPaths::in fixes the paths; the
 * read_ functions that yield a setting fetch their file through read_text and put a default in
 * place of what they cannot use. The _text functions build the form that the matching reader
 * accepts, ready for save_text. The sort order is converted as text alone, with the file left to
 * the caller. Nothing is cached, so a later read sees the file as it is then.
 */
#include "app/settings.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <vector>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/trim.hpp"

namespace ks_app {

using ks_core::model::Column;
using ks_core::model::Layout;
using ks_core::model::SortSpec;

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string in_folder(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  return ks_core::paths::join(folder, name);
}

}  // namespace

// The argument is moved into p.folder first, so the lines after it must use p.folder and not the
// emptied parameter.
SettingsPaths SettingsPaths::in(std::string folder) {
  SettingsPaths p;
  p.folder = std::move(folder);
  p.tabs = in_folder(p.folder, "tabs.json");
  p.layout = in_folder(p.folder, "panel-layout");
  p.sort = in_folder(p.folder, "sort-order");
  p.scale = in_folder(p.folder, "interface-size");
  // "bold-folders" sits beside "interface-size", wherever that is.
  p.bold = in_folder(ks_core::paths::parent(p.scale).value_or(""), "bold-folders");
  p.wizard = in_folder(p.folder, "access-wizard");
  p.hotlist = in_folder(p.folder, "hotlist.json");
  p.prefs = in_folder(p.folder, "ui-prefs.json");
  return p;
}

std::string app_data_folder() {
  const char* base = g_get_user_config_dir();
  if (!base || !*base) return {};
  return ks_core::paths::join(base, kAppId);
}

std::optional<std::string> read_text(const std::string& path) {
  auto bytes = ks_core::files::read_small(path);
  // The text is accepted or refused as a whole: one invalid byte makes the entire file count as
  // absent, and callers then use their default.
  if (!bytes || !ks_core::text::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

ks_core::model::Status save_text(const std::string& path, std::string_view content) {
  return ks_core::files::write_atomic(path, content);
}

namespace ui_scale {

std::optional<std::uint16_t> parse(std::string_view text) {
  auto t = trim(text);
  if (t == "small") return 90;
  if (t == "medium") return 100;
  if (t == "large") return 130;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  // n is at most 65535 before each step, so the next value is at most 655359 and fits in 32 bits
  // whatever the length of the text.
  std::uint32_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    if (n > 65535) return std::nullopt;
  }
  if (n < 80 || n > 150 || n % 10 != 0) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

// A missing file and a text that parse refuses, such as "95", both give 100.
std::uint16_t read_scale(const std::string& path) {
  auto text = read_text(path);
  if (!text) return 100;
  return parse(*text).value_or(100);
}

// Steps by 10 and stays within the ends of the range: "smaller" takes 100 to 90 and leaves 80 at
// 80, "larger" takes 130 to 140 and leaves 150 at 150. Any other text is read as a size of its
// own, so "large" gives 130 whatever the current size.
std::optional<std::uint16_t> next(std::uint16_t c, std::string_view action) {
  if (action == "reset") return 100;
  if (action == "smaller") {
    if (c < 90) return 80;
    return static_cast<std::uint16_t>(std::min<int>(c - 10, 150));
  }
  if (action == "larger") {
    if (c < 70) return 80;
    if (c < 140) return static_cast<std::uint16_t>(c + 10);
    return 150;
  }
  return parse(action);
}

}  // namespace ui_scale

// Only "1", with white space around it ignored, means on; a missing or unreadable file means off.
bool read_bold(const std::string& path) {
  auto text = read_text(path);
  return text && trim(*text) == "1";
}

// Lines may come in either order and unknown ones are skipped. When a side is named twice, the
// later line wins.
std::pair<Layout, Layout> read_layouts(const std::string& path) {
  std::string text = read_text(path).value_or("");
  std::pair<Layout, Layout> out{Layout::Full, Layout::Full};
  std::string_view rest = text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 5) continue;
    if (line.starts_with("left=")) {
      out.first = ks_core::model::parse_layout(trim(line.substr(5)));
    } else if (line.starts_with("right=")) {
      out.second = ks_core::model::parse_layout(trim(line.substr(6)));
    }
  }
  return out;
}

std::string layouts_text(Layout left, Layout right) {
  using ks_core::model::layout_text;
  return "left=" + std::string(layout_text(left)) + "\nright=" + std::string(layout_text(right)) +
         "\n";
}

namespace {

// Splits at the first colon. What follows must be exactly "desc", so "size:desc" is descending but
// "size: desc" is ascending. The direction survives an unknown word: "other:desc" becomes name,
// descending.
SortSpec sort_from_line(std::string_view line) {
  SortSpec spec;
  const auto colon = line.find(':');
  std::string_view head = line;
  if (colon != std::string_view::npos) {
    spec.desc = line.substr(colon + 1) == "desc";
    head = line.substr(0, colon);
  }
  spec.column =
      ks_core::model::parse_column(ks_core::text::trim_space(head)).value_or(Column::Name);
  return spec;
}

std::string sort_line(SortSpec order) {
  std::string out(ks_core::model::column_text(order.column));
  if (order.desc) out += ":desc";
  return out;
}

}  // namespace

std::pair<SortSpec, SortSpec> sorts_from_text(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < 2) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A '\r' is dropped only as part of a "\r\n" ending; on a last line without '\n' it stays in
    // the text.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // Blank lines are kept because position decides the side: an empty first line still stands for
    // the left.
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  std::pair<SortSpec, SortSpec> out;
  if (!lines.empty()) out.first = sort_from_line(lines[0]);
  if (lines.size() > 1) out.second = sort_from_line(lines[1]);
  return out;
}

std::string sorts_text(SortSpec left, SortSpec right) {
  return sort_line(left) + "\n" + sort_line(right) + "\n";
}

// stat follows links, so a link to a regular file counts as the marker. A folder of that name does
// not, and a failed stat also answers true.
bool wizard_needed(const std::string& path) {
  struct stat st {};
  return !(::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode));
}

}  // namespace ks_app
