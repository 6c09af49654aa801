#include "core/ops_left_behind.hpp"

#include <gtest/gtest.h>

#include <string>

using ks_core::model::CoreError;
using ks_core::ops::left_behind;

namespace {

// A removal's error told apart by its mark: a name that happens to end with
// the words of a removal stopped at another file system is still quoted
// whole, and a marked error is worded by the item it names whatever its text.
TEST(OpsLeftBehind, TheReasonComesFromTheMarkAndTheKindNeverFromTheText) {
  const std::string suffix = " lies on another file system: it was left where it was";
  CoreError retexted = CoreError::left_elsewhere("/v/.t.kspart/usb");
  retexted.text = "/v/.t.kspart/usb is busy";
  struct Case {
    const char* what;
    CoreError why;
    std::string reason;
  };
  const Case cases[] = {
      {"marked", CoreError::left_elsewhere("/v/.t.kspart/usb"),
       "/v/.t.kspart/usb lies on another file system"},
      {"marked, other text", retexted, "/v/.t.kspart/usb lies on another file system"},
      {"the words in a plain text", CoreError::io("/v/.t.kspart/odd" + suffix),
       "/v/.t.kspart/odd" + suffix},
      {"the words with another mark", CoreError::left_out("/v/odd" + suffix), "/v/odd" + suffix},
      {"not permitted", CoreError::permission_denied(), "not permitted"},
      {"no text", CoreError::not_found(), "NotFound"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(left_behind("/v/t", "/v/.t.kspart", c.why),
              CoreError::io("/v/t is in place, but the old one could not be deleted (" + c.reason +
                            "); what is left of it is at /v/.t.kspart"))
        << c.what;
  }
  EXPECT_EQ(CoreError::left_elsewhere("/v/usb").display(), "Io: /v/usb" + suffix);
}

}  // namespace
