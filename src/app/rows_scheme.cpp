/*
 * Turns a row address into a RowRequest, and the outcome of encoding rows into a response.
 * parse_uri cuts a whole address into path and query for parse_request, which reads its numbers
 * through parse_u32; respond stands apart and sees only the outcome. No state is shared between
 * calls.
 */
#include "app/rows_scheme.hpp"

namespace ks_app::rows {

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // The check after each digit keeps n within 32 bits before the next multiplication, so the
  // 64-bit sum cannot wrap however long the text is: 4294967295 passes, 4294967296 gives nothing.
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

using ks_core::model::CoreError;
using ks_core::model::Result;

Result<RowRequest> parse_request(std::string_view path, std::string_view query) {
  const auto not_found = ks_core::model::fail(CoreError::not_found());
  std::string_view segs[3];
  std::size_t count = 0;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    // Empty segments do not count, so "/rows//left/7/" reads like "/rows/left/7".
    if (seg.empty()) continue;
    // A fourth segment is refused before it could be written past the end of segs.
    if (count == 3) return not_found;
    segs[count++] = seg;
  }
  if (count != 3 || segs[0] != "rows") return not_found;
  auto side = ks_core::model::parse_side(segs[1]);
  auto gen = parse_u32(segs[2]);
  if (!side || !gen) return not_found;
  RowRequest req{*side, *gen, 0, 0};
  // Unknown keys are passed over and a repeated key's last value wins. An unreadable number counts
  // as 0 and does not fail the request: "from=5&from=x" ends with from at 0.
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    auto eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    if (key == "from") req.from = parse_u32(value).value_or(0);
    if (key == "to") req.to = parse_u32(value).value_or(0);
  }
  return req;
}

Result<RowRequest> parse_uri(std::string_view uri) {
  if (auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    uri.remove_prefix(scheme + 3);
    auto slash = uri.find('/');
    uri = slash == std::string_view::npos ? std::string_view{} : uri.substr(slash);
  }
  // The fragment goes first, so a '?' behind the '#' does not start a query.
  uri = uri.substr(0, uri.find('#'));
  auto q = uri.find('?');
  std::string_view path = uri.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view{} : uri.substr(q + 1);
  return parse_request(path, query);
}

Response respond(const Result<std::string>& outcome) {
  Response r;
  if (outcome) {
    r.status = 200;
    r.headers = {{"content-type", "application/octet-stream"},
                 {"access-control-allow-origin", std::string(kPageOrigin)},
                 {"cache-control", "no-store, max-age=0"},
                 {"pragma", "no-cache"}};
    r.body = *outcome;
    return r;
  }
  r.status = outcome.error().kind == CoreError::Kind::StaleGen ? 409 : 404;
  r.headers = {{"content-type", "text/plain; charset=utf-8"},
               {"access-control-allow-origin", std::string(kPageOrigin)}};
  r.body = outcome.error().display();
  return r;
}

}  // namespace ks_app::rows
