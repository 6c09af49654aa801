#include "app/tabs_file.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/trim.hpp"

namespace ks_app::tabs_file {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxDepth = 128;

// Reads the dump from parser events so that repeated keys, the nesting limit
// and the integer rules are checked on the text itself, before any value is
// built.
class Reader final : public nlohmann::json_sax<json> {
 public:
  std::optional<TabDump> result() const {
    if (failed_ || !(have_[0] && have_[1] && have_[2] && have_[3])) return std::nullopt;
    return dump_;
  }

  bool null() override { return scalar(Scalar::Other); }
  bool boolean(bool) override { return scalar(Scalar::Other); }
  bool number_integer(number_integer_t v) override {
    return v < 0 ? scalar(Scalar::Other) : index_value(static_cast<std::uint64_t>(v));
  }
  bool number_unsigned(number_unsigned_t v) override { return index_value(v); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Scalar::Other); }
  bool string(string_t& s) override {
    if (depth_ == 2 && in_list()) {
      list().push_back(s);
      return true;
    }
    return scalar(Scalar::Other);
  }
  bool binary(binary_t&) override { return fail(); }

  bool start_object(std::size_t) override {
    if (!enter()) return false;
    if (depth_ == 1) {
      top_array_ = false;
      return true;
    }
    return nested_container();
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override {
    if (!enter()) return false;
    if (depth_ == 1) {
      top_array_ = true;
      return true;
    }
    if (depth_ == 2) {
      int f = field_for_value();
      if (f == 0 || f == 2) {
        list_field_ = f;
        return true;
      }
    }
    return nested_container();
  }
  bool end_array() override {
    if (depth_ == 2 && list_field_ >= 0) {
      mark(list_field_);
      list_field_ = -1;
    }
    return leave();
  }
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    if (k == "left")
      current_ = 0;
    else if (k == "left_index")
      current_ = 1;
    else if (k == "right")
      current_ = 2;
    else if (k == "right_index")
      current_ = 3;
    else
      current_ = -1;  // skipped member
    if (current_ >= 0 && have_[current_]) return fail();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return fail();
  }

 private:
  enum class Scalar { Other };

  bool fail() {
    failed_ = true;
    return false;
  }
  bool enter() {
    if (++depth_ > kMaxDepth) return fail();
    return true;
  }
  bool leave() {
    --depth_;
    if (depth_ == 1 && top_array_) ++position_;
    if (depth_ == 0 && top_array_ && position_ != 4) return fail();
    return true;
  }
  // Which of the four fields the value at depth 1 (about to start) fills.
  int field_for_value() {
    if (!top_array_) return current_;
    return position_ < 4 ? static_cast<int>(position_) : 99;
  }
  bool in_list() const { return list_field_ >= 0; }
  std::vector<std::string>& list() { return list_field_ == 0 ? dump_.left : dump_.right; }
  void mark(int field) { have_[field] = true; }

  // An array or object as a member value: fine only when it is skipped.
  bool nested_container() {
    if (depth_ == 2) {
      int f = field_for_value();
      if (f == 99) return fail();
      if (f >= 0) return fail();  // a known field of the wrong type
      return true;
    }
    if (depth_ == 3 && in_list()) return fail();  // a list element that is not a string
    return true;
  }

  bool scalar(Scalar) {
    if (depth_ == 0) return fail();  // the top value must be an object or array
    if (depth_ == 1) {
      int f = field_for_value();
      if (top_array_) ++position_;
      if (f == 99) return fail();
      if (f >= 0) return fail();
      return true;
    }
    if (depth_ == 2 && in_list()) return fail();
    return true;
  }

  bool index_value(std::uint64_t v) {
    if (depth_ == 1) {
      int f = field_for_value();
      if (f == 1 || f == 3) {
        if (v > 0xFFFFFFFFu) return fail();
        (f == 1 ? dump_.left_index : dump_.right_index) = static_cast<std::uint32_t>(v);
        mark(f);
        if (top_array_) ++position_;
        return true;
      }
    }
    return scalar(Scalar::Other);
  }

  TabDump dump_;
  bool have_[4] = {false, false, false, false};
  bool failed_ = false;
  bool top_array_ = false;
  std::size_t depth_ = 0;
  std::size_t position_ = 0;  // elements seen of a top-level array
  int current_ = -1;          // field of the member being read (object form)
  int list_field_ = -1;       // 0 left, 2 right, while inside that list
};

// Drops the paths holding a NUL from one side, keeping its active tab on the
// same tab (or the next one kept); true when there were any.
bool drop_nul_paths(std::vector<std::string>& paths, std::uint32_t& index) {
  auto holds_nul = [](const std::string& p) { return p.find('\0') != std::string::npos; };
  if (std::none_of(paths.begin(), paths.end(), holds_nul)) return false;
  std::uint32_t active = 0;
  for (std::size_t i = 0; i < paths.size() && i < index; ++i) active += holds_nul(paths[i]) ? 0 : 1;
  std::erase_if(paths, holds_nul);
  index = active;
  return true;
}

}  // namespace

std::optional<TabDump> parse_tabs(std::string_view text, bool* left_out) {
  // Only JSON white space may surround the value; a byte-order mark is not.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Reader reader;
  bool ok = json::sax_parse(text.begin(), text.end(), &reader,
                            nlohmann::detail::input_format_t::json, true);
  if (!ok) return std::nullopt;
  auto dump = reader.result();
  if (!dump) return std::nullopt;
  const bool left = drop_nul_paths(dump->left, dump->left_index);
  const bool right = drop_nul_paths(dump->right, dump->right_index);
  if (left_out) *left_out = left || right;
  return dump;
}

std::string encode_tabs(const TabDump& dump) { return ks_core::workspace::tab_dump_json(dump); }

SavedTabs read_saved(const std::string& path) {
  using ks_core::files::Found;
  auto file = ks_core::files::read_settings(path);
  if (file.found != Found::Whole) return {std::nullopt, file.found};
  if (ks_core::text::trim_space(file.bytes).empty()) return {};
  if (!ks_core::text::is_valid_utf8(file.bytes)) return {std::nullopt, Found::Damaged};
  bool left_out = false;
  auto dump = parse_tabs(file.bytes, &left_out);
  return {dump, dump && !left_out ? Found::Whole : Found::Damaged};
}

std::optional<TabDump> read_tabs(const std::string& path) { return read_saved(path).dump; }

ks_core::model::Status write_tabs(const std::string& path, const TabDump& dump,
                                  ks_core::files::WriteGuard* guard) {
  return ks_core::files::write_settings(guard, path, encode_tabs(dump));
}

}  // namespace ks_app::tabs_file
