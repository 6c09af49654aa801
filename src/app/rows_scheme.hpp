// The private "ks" scheme that serves panel rows as binary windows:
// ks://localhost/rows/<side>/<gen>?from=<n>&to=<n>. Parsing the request and
// shaping the response are pure; encoding the rows needs the workspace.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model.hpp"

namespace ks_app::rows {

struct RowRequest {
  ks_core::model::Side side = ks_core::model::Side::Left;
  std::uint32_t gen = 0;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  bool operator==(const RowRequest&) const = default;
};

// An unsigned 32-bit decimal: digits, one leading "+", nothing else.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// The request from its path and query (no percent-decoding). NotFound for
// anything that is not a row request.
ks_core::model::Result<RowRequest> parse_request(std::string_view path, std::string_view query);
// The same from a whole URI ("ks://localhost/rows/left/1?from=0&to=50").
ks_core::model::Result<RowRequest> parse_uri(std::string_view uri);

inline constexpr std::string_view kPageOrigin = "app://localhost";

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;
};

// 200 with the window, 409 for a StaleGen error, 404 otherwise; an error's
// body is its display text.
Response respond(const ks_core::model::Result<std::string>& outcome);

}  // namespace ks_app::rows
