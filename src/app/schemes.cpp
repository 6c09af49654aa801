/*
 * Builds complete answers for both schemes from plain values. For rows, rows_allowed decides,
 * rows_refused supplies the response when it says no, and from_rows converts a row response to an
 * Answer; app_file does its check, lookup and answer in one call.
 */
#include "app/schemes.hpp"

#include "app/assets.hpp"
#include "app/page_origin.hpp"

namespace ks_app::schemes {

namespace {

std::string bare_mime(const std::string& content_type) {
  return content_type.substr(0, content_type.find(';'));
}

}  // namespace

Answer app_file(bool from_view, std::string_view path) {
  const std::string not_found = ks_core::model::CoreError::not_found().display();
  if (!from_view) return Answer{404, "text/plain", {}, not_found};
  auto file = assets::serve(path);
  if (!file) {
    return Answer{404, "text/plain", {{"Content-Type", "text/plain; charset=utf-8"}}, not_found};
  }
  Answer a{200, file->mime, {}, std::move(file->bytes)};
  a.headers = {{"Content-Type", assets::content_type_header(a.mime)},
               {"Content-Security-Policy", std::string(file->policy)},
               {"X-Content-Type-Options", "nosniff"},
               {"Cache-Control", "no-cache"}};
  return a;
}

// A missing Origin header passes, but one that is present must match exactly, so an empty value is
// refused.
bool rows_allowed(bool from_view, std::string_view view_uri,
                  std::optional<std::string_view> origin) {
  return from_view && page::may_call(view_uri) && (!origin || *origin == rows::kPageOrigin);
}

rows::Response rows_refused() {
  return rows::respond(ks_core::model::fail(ks_core::model::CoreError::not_found()));
}

Answer from_rows(rows::Response r) {
  // The type is copied out before the headers are moved away. It is taken from the first header,
  // which is where rows::respond puts content-type.
  std::string mime = bare_mime(r.headers.empty() ? "text/plain" : r.headers.front().second);
  return Answer{r.status, std::move(mime), std::move(r.headers), std::move(r.body)};
}

}  // namespace ks_app::schemes
