#include "core/jsontext.hpp"

#include <gtest/gtest.h>

using ks_core::jsontext::append_quoted;
using ks_core::jsontext::compact;
using ks_core::jsontext::Json;

// A string written straight is the very bytes the library writes for it.
TEST(JsonText, QuotedTextIsWhatTheLibraryWrites) {
  const std::string cases[] = {
      "",
      "photo_000001.jpg",
      "say \"hi\"\\now",
      std::string("nul\0, bell\a, esc\x1b, del\x7f", 23),
      "\b\t\n\f\r\x01\x1f",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",  // é € 😀 stay as they are
      "bad \xFF byte",                              // replaced as the library replaces it
      "cut \xE2\x82",
      "\xC0\xAF overlong",
      "\xED\xA0\x80 surrogate, \xF4\x90\x80\x80 past the last",
  };
  for (const std::string& c : cases) {
    std::string out = "x";
    append_quoted(out, c);
    EXPECT_EQ(out, "x" + compact(Json(c))) << c;
  }
}
