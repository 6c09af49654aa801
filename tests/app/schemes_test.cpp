#include "app/schemes.hpp"

#include <gtest/gtest.h>

#include "app/assets.hpp"

namespace ks_app::schemes {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(AppScheme, ServesTheFileWithItsPolicyAndTypes) {
  Answer page = app_file(true, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.mime, "text/html");
  EXPECT_EQ(page.headers, (Headers{{"Content-Type", "text/html; charset=utf-8"},
                                   {"Content-Security-Policy", std::string(assets::kCsp)},
                                   {"X-Content-Type-Options", "nosniff"},
                                   {"Cache-Control", "no-cache"}}));
  // The path "/" is served as index.html, so the body must match that asset byte for byte.
  EXPECT_EQ(page.body, assets::serve("/index.html")->bytes);
  // The PDF frame's page goes with its own policy.
  Answer frame = app_file(true, "/pdf.html");
  // A failure has to stop the test here: a not-found answer has at most one header, and at(1)
  // would throw.
  ASSERT_EQ(frame.status, 200);
  EXPECT_EQ(frame.headers.at(1).second, assets::kFrameCsp);
}

TEST(AppScheme, MissingFileOrOtherViewIsNotFound) {
  // Both refusals have the same status, type and body, but only the missing file's answer carries
  // a Content-Type header.
  EXPECT_EQ(
      app_file(true, "/no-such-file.js"),
      (Answer{404, "text/plain", {{"Content-Type", "text/plain; charset=utf-8"}}, "NotFound"}));
  // Another view gets nothing, not even a file that exists.
  EXPECT_EQ(app_file(false, "/index.html"), (Answer{404, "text/plain", {}, "NotFound"}));
}

TEST(RowsScheme, OnlyThePageInTheWindowsViewMayAsk) {
  struct Case {
    bool from_view;
    const char* view_uri;
    std::optional<std::string_view> origin;
    bool allowed;
  } cases[] = {
      {true, "app://localhost/", std::nullopt, true},
      {true, "app://localhost/index.html", "app://localhost", true},
      {false, "app://localhost/", std::nullopt, false},
      {false, "app://localhost/", "app://localhost", false},
      {true, "app://localhost/pdf.html", std::nullopt, false},
      {true, "app://localhost/pdf.html", "app://localhost", false},
      {true, "", std::nullopt, false},
      {true, "data:text/html,x", std::nullopt, false},
      // A sandboxed frame asks with the origin "null".
      {true, "app://localhost/", "null", false},
      {true, "app://localhost/", "app://localhost/", false},
      {true, "app://localhost/", "", false},
      {true, "app://localhost/", "https://example.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rows_allowed(c.from_view, c.view_uri, c.origin), c.allowed)
        << c.from_view << " " << c.view_uri << " " << c.origin.value_or("(none)");
  }
}

TEST(RowsScheme, ResponsesGoOutWithTheirBareType) {
  Answer refused = from_rows(rows_refused());
  EXPECT_EQ(refused.status, 404);
  // The mime field drops the parameters after the semicolon, while the header keeps its charset.
  EXPECT_EQ(refused.mime, "text/plain");
  EXPECT_EQ(refused.body, "NotFound");
  EXPECT_EQ(refused.headers.at(0).second, "text/plain; charset=utf-8");
  // The explicit length matters: without it the string would end at the leading zero byte and the
  // body would be empty.
  Answer window = from_rows(rows::respond(std::string("\0\1", 2)));
  EXPECT_EQ(window.status, 200);
  EXPECT_EQ(window.mime, "application/octet-stream");
  EXPECT_EQ(window.body, std::string("\0\1", 2));
  EXPECT_EQ(window.headers, rows::respond(std::string("\0\1", 2)).headers);
  Answer stale =
      from_rows(rows::respond(ks_core::model::fail(ks_core::model::CoreError::stale_gen())));
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.mime, "text/plain");
  // With no content-type header to read, the type falls back to text/plain.
  EXPECT_EQ(from_rows(rows::Response{404, {}, "x"}).mime, "text/plain");
}

}  // namespace
}  // namespace ks_app::schemes
