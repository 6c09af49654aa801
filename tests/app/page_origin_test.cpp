/*
 * Checks three separate decisions about an address given as text: whether it is the page, whether
 * it may call the back end, and whether a view may navigate to it. One table gives each address
 * its three expected answers.
 */
#include "app/page_origin.hpp"

#include <gtest/gtest.h>

namespace ks_app::page {
namespace {

TEST(PageOrigin, WhatEachAddressMayDo) {
  struct Case {
    const char* uri;
    // In these rows call implies page and page implies navigate, but not the other way round:
    // pdf.html is a page that may not call, and a blob: address may be navigated to without being
    // a page.
    bool page, call, navigate;
  } cases[] = {
      {"app://localhost/", true, true, true},
      {"app://localhost/index.html", true, true, true},
      {"app://localhost/index.html?x#y", true, true, true},
      // The PDF frame's page is the page's, but never speaks to the back end.
      {"app://localhost/pdf.html", true, false, true},
      {"app://localhost/pdf.html#top", true, false, true},
      {"app://localhost/pdf%2Ehtml", true, false, true},
      {"app://localhost", false, false, false},
      {"app://localhost.evil/", false, false, false},
      {"app://other/index.html", false, false, false},
      {"APP://localhost/", false, false, false},
      {"", false, false, false},
      {"ks://localhost/rows/left/1", false, false, false},
      {"file:///etc/passwd", false, false, false},
      {"https://example.com/", false, false, false},
      // The viewer's frames.
      {"data:text/html,<b>x</b>", false, false, true},
      {"blob:app://localhost/0c4e", false, false, true},
      {"about:blank", false, false, true},
      {"about:blank#x", false, false, false},
      {"about:srcdoc", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_page_uri(c.uri), c.page) << c.uri;
    // An escaped name is judged as the file it stands for, so pdf%2Ehtml is refused here just like
    // pdf.html.
    EXPECT_EQ(may_call(c.uri), c.call) << c.uri;
    EXPECT_EQ(may_navigate(c.uri), c.navigate) << c.uri;
  }
}

}  // namespace
}  // namespace ks_app::page
