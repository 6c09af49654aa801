/*
 * Checks how request paths become keys of the built-in files, what serve returns for them, and
 * which content policy goes with each. The PDF frame's page is the special case: it is recognised
 * by its address and gets a stricter policy than the other files.
 */
#include "app/assets.hpp"

#include <gtest/gtest.h>

namespace ks_app::assets {
namespace {

TEST(Assets, RequestPathsMapToKeys) {
  // An empty path and a bare slash both mean the index page; a trailing slash is dropped and %20
  // is decoded.
  EXPECT_EQ(key_for("/"), "/index.html");
  EXPECT_EQ(key_for(""), "/index.html");
  EXPECT_EQ(key_for("/index.html/"), "/index.html");
  EXPECT_EQ(key_for("/icons/a%20b.svg"), "/icons/a b.svg");
}

TEST(Assets, ServesThePageDecompressed) {
  auto page = serve("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "text/html");
  EXPECT_NE(page->bytes.find("<html"), std::string::npos);
  auto same = serve("/index.html");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->bytes, page->bytes);
  EXPECT_FALSE(serve("/no-such-file.js"));
  for (const auto& a : table()) EXPECT_EQ(a.path[0], '/');
}

TEST(Assets, FramePageIsKnownInEverySpelling) {
  for (const char* uri :
       {"app://localhost/pdf.html", "app://localhost/pdf.html?x=1", "app://localhost/pdf.html#top",
        "app://localhost/pdf.html/", "app://localhost/pdf%2Ehtml"}) {
    EXPECT_TRUE(is_frame_page_uri(uri)) << uri;
  }
  // Each of these is close to the frame's address but differs in path, query, host or scheme.
  for (const char* uri :
       {"app://localhost/", "app://localhost/index.html", "app://localhost//pdf.html",
        "app://localhost/?pdf.html", "app://localhost/pdf.html.x", "app://other/pdf.html",
        "data:text/html,pdf.html"}) {
    EXPECT_FALSE(is_frame_page_uri(uri)) << uri;
  }
}

TEST(Assets, PolicyAndContentTypes) {
  EXPECT_EQ(kCsp,
            "default-src 'self'; connect-src 'self' ks:; img-src 'self' data: blob:; frame-src "
            "'self' data: blob:; "
            "style-src 'self' 'unsafe-inline'");
  // Every file but the PDF frame's page carries the page's policy; the frame's
  // names the files' origin, allows no connection or frame, workers only
  // from its own blobs, and sandboxes the page wherever it is loaded.
  EXPECT_EQ(policy_for("/index.html"), kCsp);
  EXPECT_EQ(policy_for("/pdf/frame.js"), kCsp);
  EXPECT_EQ(policy_for("/pdf.html"), kFrameCsp);
  EXPECT_EQ(kFrameCsp.find("'self'"), std::string_view::npos);
  // A fetch directive that is absent falls back to default-src, so leaving these out grants
  // nothing extra.
  for (std::string_view d : {"connect-src", "frame-src", "child-src", "font-src"}) {
    EXPECT_EQ(kFrameCsp.find(d), std::string_view::npos) << d;
  }
  // The separators on both sides make this match the whole directive, so a further source after
  // blob: would fail.
  EXPECT_NE(kFrameCsp.find("; worker-src blob:;"), std::string_view::npos);
  EXPECT_TRUE(kFrameCsp.ends_with("; sandbox allow-scripts"));
  auto frame_page = serve("/pdf.html");
  ASSERT_TRUE(frame_page);
  EXPECT_EQ(frame_page->policy, kFrameCsp);
  // The page names its script but not the worker, which is still served under its own path.
  EXPECT_NE(frame_page->bytes.find("/pdf/frame.js"), std::string::npos);
  EXPECT_EQ(frame_page->bytes.find("/pdf/worker.js"), std::string::npos);
  ASSERT_TRUE(serve("/pdf/worker.js"));
  EXPECT_EQ(serve("/")->policy, kCsp);
  // Text types get a charset; an image type passes through unchanged.
  EXPECT_EQ(content_type_header("text/css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_header("image/png"), "image/png");
}

}  // namespace
}  // namespace ks_app::assets
