#include "app/rows_scheme.hpp"

#include <gtest/gtest.h>

namespace ks_app::rows {
namespace {

using ks_core::model::CoreError;
using ks_core::model::fail;
using ks_core::model::Side;

TEST(RowRequest, AcceptedForms) {
  // The query is read leniently: from=x gives 0, a repeated from keeps the last value (1, then 5,
  // gives 5), and to=4294967296, one past the 32-bit maximum, gives 0. The same number in the path
  // is refused. A range may come out with to below from, as in 5 and 0, so the parser promises no
  // order.
  struct Case {
    const char* uri;
    RowRequest want;
  } cases[] = {
      {"ks://localhost/rows/left/7?from=0&to=50", {Side::Left, 7, 0, 50}},
      {"ks://localhost/rows/right/7", {Side::Right, 7, 0, 0}},
      {"ks://localhost//rows//left///7//?from=3&to=4", {Side::Left, 7, 3, 4}},
      {"ks://localhost/rows/left/+7?from=x&to=+9&n=123", {Side::Left, 7, 0, 9}},
      {"ks://localhost/rows/left/7?from=1&from=5&to", {Side::Left, 7, 5, 0}},
      {"ks://localhost/rows/left/4294967295?to=4294967296&from=a=b",
       {Side::Left, 4294967295u, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_uri(c.uri), c.want) << c.uri;
}

TEST(RowRequest, RefusedFormsAreNotFound) {
  for (const char* uri :
       {"ks://localhost/rows/left/7/8", "ks://localhost/rows/Left/7", "ks://localhost/rows/left/-7",
        "ks://localhost/rows/left/4294967296", "ks://localhost/rows/left", "ks://localhost/",
        "ks://localhost/cols/left/7", "ks://localhost/rows/left/7x",
        "ks://localhost/rows/left/%37"}) {
    auto r = parse_uri(uri);
    // Ends the test if an address parses, because r.error() below has meaning only after a
    // failure.
    ASSERT_FALSE(r) << uri;
    EXPECT_EQ(r.error(), CoreError::not_found());
  }
}

TEST(RowResponse, StatusAndHeaders) {
  auto ok = respond(std::string("\x01\x02", 2));
  EXPECT_EQ(ok.status, 200);
  // The size is settled first because the headers are then read by position, which makes their
  // order part of what is pinned.
  ASSERT_EQ(ok.headers.size(), 4u);
  EXPECT_EQ(ok.headers[0],
            (std::pair<std::string, std::string>{"content-type", "application/octet-stream"}));
  EXPECT_EQ(ok.headers[1].second, "app://localhost");
  EXPECT_EQ(ok.headers[2].second, "no-store, max-age=0");
  EXPECT_EQ(ok.body.size(), 2u);
  auto stale = respond(fail(CoreError::stale_gen()));
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.body, "StaleGen");
  EXPECT_EQ(stale.headers[0].second, "text/plain; charset=utf-8");
  EXPECT_EQ(stale.headers[1].second, "app://localhost");
  auto other = respond(fail(CoreError::io("NameTooLong")));
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.body, "Io: NameTooLong");
  // The status follows the error's kind: a text that reads like a kind is
  // only a text.
  auto worded = respond(fail(CoreError::io("StaleGen")));
  EXPECT_EQ(worded.status, 404);
  EXPECT_EQ(worded.body, "Io: StaleGen");
}

}  // namespace
}  // namespace ks_app::rows
