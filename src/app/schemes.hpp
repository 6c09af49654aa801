// The answers of the window's two private schemes, apart from the web view
// that asks: app://localhost/ serves the embedded page's files and
// ks://localhost/rows/... the panels' row windows (rows_scheme.hpp). The
// window hands each request's facts in and sends the answer back as it
// stands. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/rows_scheme.hpp"

namespace ks_app::schemes {

// One response as the web view is handed it: the bare MIME type it is told
// (a type with parameters makes it refuse style sheets), then the headers in
// sending order, which carry the full content type.
struct Answer {
  int status = 200;
  std::string mime;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool operator==(const Answer&) const = default;
};

// An app:// request for `path` (no query). A request from any view but the
// window's own is answered 404 "NotFound" without looking for the file.
Answer app_file(bool from_view, std::string_view path);

// Whether a ks:// request may be answered: it comes from the window's own
// view while that shows the page (page::may_call of `view_uri`), and its
// "Origin" header, when it has one, is the page's origin.
bool rows_allowed(bool from_view, std::string_view view_uri,
                  std::optional<std::string_view> origin);

// The response to a refused ks:// request: 404 "NotFound".
rows::Response rows_refused();

// A row response as the web view is handed it.
Answer from_rows(rows::Response r);

}  // namespace ks_app::schemes
