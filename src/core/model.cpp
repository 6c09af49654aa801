#include "core/model.hpp"

#include <cerrno>
#include <cstring>

namespace ks_core::model {

std::optional<Side> parse_side(std::string_view text) { return SIDE_TEXTS.parse<Side>(text); }

std::string_view side_text(Side side) { return SIDE_TEXTS.of(side); }

std::optional<Column> parse_column(std::string_view text) {
  return COLUMN_TEXTS.parse<Column>(text);
}

std::string_view column_text(Column column) { return COLUMN_TEXTS.of(column); }

Layout parse_layout(std::string_view text) {
  return LAYOUT_TEXTS.parse<Layout>(text).value_or(Layout::Full);
}

std::string_view layout_text(Layout layout) { return LAYOUT_TEXTS.of(layout); }

std::string CoreError::display() const {
  std::string out(KIND_TEXTS.of(kind));
  // Only these two kinds carry a text, after their name.
  if (kind == Kind::ReadOnly || kind == Kind::Io) out.append(": ").append(text);
  return out;
}

std::string os_error_text(int errno_value) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* msg = strerror_r(errno_value, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(errno_value) + ")";
}

CoreError io_err(int errno_value) {
  if (errno_value == ENOENT) return CoreError::not_found();
  if (errno_value == EPERM || errno_value == EACCES) return CoreError::permission_denied();
  return CoreError::io(os_error_text(errno_value));
}

CoreError io_err(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return io_err(ec.value());
  }
  return CoreError::io(ec.message());
}

std::int64_t time_ms(std::int64_t seconds, std::int64_t nanoseconds) {
  // The rule measures the distance from the epoch and truncates it toward the
  // epoch, so a time half a millisecond before it is 0, not -1 (a timespec
  // before the epoch has negative seconds and positive nanoseconds).
  __int128 total_ns = static_cast<__int128>(seconds) * 1'000'000'000 + nanoseconds;
  const bool before = total_ns < 0;
  if (before) total_ns = -total_ns;
  const __int128 ms = total_ns / 1'000'000;
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  std::int64_t out = ms > max ? max : static_cast<std::int64_t>(ms);
  if (before) out = -out;
  return plausible_time(out) ? out : 0;
}

bool plausible_time(std::int64_t ms) { return ms <= -86400000 || ms >= 86400000; }

std::uint16_t ext_offset(std::string_view name, std::uint8_t kind) {
  const auto len = static_cast<std::uint16_t>(name.size());
  if (kind == KIND_DIR || kind == KIND_PARENT) return len;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return len;
  return static_cast<std::uint16_t>(dot + 1);
}

}  // namespace ks_core::model
