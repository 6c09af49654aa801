// The plain records every part of the back end passes around: the listed row
// `Entry` and its flag bits, the raw row `RawEntry` and folder batch `DirBatch`
// a directory source hands to the core, `Side` and `Column`, and the one error
// type `CoreError` with `io_err`. Nothing here keeps state or takes a lock.
//
// Names: Linux names are bytes, not necessarily UTF-8. `name` always holds the
// lossy UTF-8 text (what views, rows, sorting and commands compare); `raw_name`
// holds the bytes on disk when they differ from `name`, and is empty otherwise.
// Use `disk_name()` whenever a name goes back to the file system.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "core/enum_texts.hpp"

namespace ks_core::model {

using enum_texts::EnumTexts;

inline constexpr std::uint64_t SIZE_UNKNOWN = std::numeric_limits<std::uint64_t>::max();

inline constexpr std::uint8_t ENTRY_SELECTED = 0x01;
inline constexpr std::uint8_t ENTRY_HIDDEN = 0x02;
inline constexpr std::uint8_t ENTRY_SIZE_KNOWN = 0x04;
inline constexpr std::uint8_t ENTRY_UNREADABLE = 0x08;
inline constexpr std::uint8_t ENTRY_DIR_LINK = 0x10;
inline constexpr std::uint8_t ENTRY_COUNTING = 0x20;
inline constexpr std::uint8_t ENTRY_COUNT_INCOMPLETE = 0x40;

inline constexpr std::uint8_t KIND_FILE = 0;
inline constexpr std::uint8_t KIND_DIR = 1;
inline constexpr std::uint8_t KIND_LINK = 2;
inline constexpr std::uint8_t KIND_PARENT = 3;

// A row's kind as a view names it (its focus row's), by the kind's number.
inline constexpr std::string_view ROW_KIND_TEXT_LIST[] = {"file", "dir", "link", "parent"};
inline constexpr EnumTexts ROW_KIND_TEXTS{"RowKind", ROW_KIND_TEXT_LIST};
static_assert(std::size(ROW_KIND_TEXT_LIST) == KIND_PARENT + 1);

struct Entry {
  std::string name;  // lossy UTF-8
  std::uint64_t size = SIZE_UNKNOWN;
  std::int64_t mtime = 0;  // ms since the epoch, 0 unknown
  std::uint16_t ext_off = 0;
  std::uint8_t kind = KIND_FILE;
  std::uint8_t flags = 0;
  std::string raw_name;  // bytes on disk when they differ from `name`, else empty

  const std::string& disk_name() const { return raw_name.empty() ? name : raw_name; }
  bool has(std::uint8_t flag) const { return (flags & flag) != 0; }
};

struct RawEntry {
  std::string name;  // lossy UTF-8
  std::uint64_t size = SIZE_UNKNOWN;
  std::int64_t mtime = 0;
  bool unreadable = false;
  std::uint8_t kind = KIND_FILE;
  std::string raw_name;  // bytes on disk when they differ from `name`, else empty

  const std::string& disk_name() const { return raw_name.empty() ? name : raw_name; }
};

struct DirBatch {
  std::vector<RawEntry> entries;
  const char* method = "read_dir";
};

enum class Side : std::uint8_t { Left = 0, Right = 1 };
inline constexpr std::string_view SIDE_TEXT_LIST[] = {"left", "right"};
inline constexpr EnumTexts SIDE_TEXTS{"Side", SIDE_TEXT_LIST};

std::optional<Side> parse_side(std::string_view text);
std::string_view side_text(Side side);
inline Side other_side(Side side) { return side == Side::Left ? Side::Right : Side::Left; }

enum class Column : std::uint8_t { Name = 0, Ext = 1, Size = 2, Date = 3 };
inline constexpr std::string_view COLUMN_TEXT_LIST[] = {"name", "ext", "size", "date"};
inline constexpr EnumTexts COLUMN_TEXTS{"SortColumn", COLUMN_TEXT_LIST};

std::optional<Column> parse_column(std::string_view text);
std::string_view column_text(Column column);

// How a panel shows its rows: every column, or names only in several columns.
enum class Layout : std::uint8_t { Full, Brief };
inline constexpr std::string_view LAYOUT_TEXT_LIST[] = {"full", "brief"};
inline constexpr EnumTexts LAYOUT_TEXTS{"Layout", LAYOUT_TEXT_LIST};

// Exactly "brief" is Brief; any other text (another case, the empty text) is
// Full.
Layout parse_layout(std::string_view text);
std::string_view layout_text(Layout layout);

// How a panel orders its rows: the column and the direction.
struct SortSpec {
  bool desc = false;
  Column column = Column::Name;
  bool operator==(const SortSpec&) const = default;
};

// The one error type. Variants in this order: StaleGen, NotFound,
// PermissionDenied, ReadOnly(text), Io(text).
struct CoreError {
  enum class Kind : std::uint8_t { StaleGen, NotFound, PermissionDenied, ReadOnly, Io };
  // The name each kind is answered by, in the order of the kinds.
  static constexpr std::string_view KIND_TEXT_LIST[] = {"StaleGen", "NotFound", "PermissionDenied",
                                                        "ReadOnly", "Io"};
  static constexpr EnumTexts KIND_TEXTS{"ErrorKind", KIND_TEXT_LIST};
  // What a caller may act on without reading the text, which may quote a
  // file name that says anything: set in one place each (the factories
  // below), never derived from a text.
  enum class Mark : std::uint8_t {
    None,
    Cancelled,      // the Io error a stopped operation gives back
    NotText,        // the viewer's refusal of a file whose bytes are not text
    LastTab,        // the refusal to close a side's only tab
    LeftOut,        // one item of a run left where it was, the rest of the run going on
    LeftElsewhere,  // a removal that stopped where another file system begins
  };
  Kind kind = Kind::Io;
  std::string text;  // only for ReadOnly and Io
  Mark mark = Mark::None;
  std::string item = {};  // the path a LeftElsewhere error names, as shown

  static CoreError stale_gen() { return {Kind::StaleGen, {}}; }
  static CoreError not_found() { return {Kind::NotFound, {}}; }
  static CoreError permission_denied() { return {Kind::PermissionDenied, {}}; }
  static CoreError read_only(std::string t) { return {Kind::ReadOnly, std::move(t)}; }
  static CoreError io(std::string t) { return {Kind::Io, std::move(t)}; }
  // Io "Cancelled", marked as a cancel.
  static CoreError cancellation() { return {Kind::Io, "Cancelled", Mark::Cancelled}; }
  // Io "This file is not text", marked as such.
  static CoreError not_text() { return {Kind::Io, "This file is not text", Mark::NotText}; }

  // Io "The last tab stays open", marked as such. The page tells this
  // refusal by its whole answer text, which it takes from here.
  static CoreError last_tab() { return {Kind::Io, "The last tab stays open", Mark::LastTab}; }

  // Io `t`, marked as an item the run left out and went on past.
  static CoreError left_out(std::string t) { return {Kind::Io, std::move(t), Mark::LeftOut}; }

  // Io "<item> lies on another file system: it was left where it was",
  // marked as such, with `item` kept apart for whoever words it again.
  static CoreError left_elsewhere(std::string item) {
    CoreError e{Kind::Io, item + " lies on another file system: it was left where it was",
                Mark::LeftElsewhere};
    e.item = std::move(item);
    return e;
  }

  bool is(Mark m) const { return mark == m; }

  // "StaleGen", "NotFound", "PermissionDenied", "ReadOnly: " + text, "Io: " + text.
  std::string display() const;
  bool operator==(const CoreError&) const = default;
};

// A value or the error that stopped it. A class of its own rather than a
// bare alias of std::expected so that it can be [[nodiscard]]: a result
// dropped unread is a failure nobody hears of. Where one is dropped on
// purpose, `(void)` and a comment say why. `E` is most often a text to show,
// or a failure of a kind of its own.
template <typename T, typename E = std::string>
class [[nodiscard]] Expected : public std::expected<T, E> {
 public:
  using Base = std::expected<T, E>;
  using Base::Base;
  Expected() = default;
  Expected(Base other) : Base(std::move(other)) {}
};

// A value or the core's error that stopped it, and `Status`, nothing or that
// error.
template <typename T>
using Result = Expected<T, CoreError>;
using Status = Result<void>;

inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected(std::move(e)); }

// Maps an operating-system error number: ENOENT -> NotFound, EPERM/EACCES ->
// PermissionDenied, anything else -> Io("<strerror> (os error N)").
CoreError io_err(int errno_value);
CoreError io_err(const std::error_code& ec);
// The text io_err uses for an Io error: "<system message> (os error N)".
std::string os_error_text(int errno_value);

// Time rule: whole seconds x 1000 + nanoseconds / 1e6 (truncated), saturating;
// a result less than one day from the epoch is unknown and becomes 0.
std::int64_t time_ms(std::int64_t seconds, std::int64_t nanoseconds);
// True when `ms` lies at least one day from the epoch.
bool plausible_time(std::int64_t ms);

// Extension offset of a name for a row of `kind` (rule of the Entry record).
// REQUIRES: the name is shorter than 65 536 bytes (entry_from_raw refuses
// longer ones).
std::uint16_t ext_offset(std::string_view name, std::uint8_t kind);

}  // namespace ks_core::model
