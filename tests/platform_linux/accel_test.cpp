/*
 * Checks two lookups from tables of input and wanted output: accelerator text into the syntax GTK
 * parses, and hardware keycodes into US key names.
 */
#include "platform_linux/accel.hpp"

#include <gtest/gtest.h>

using ks_platform_linux::accel::gtk_accelerator;
using ks_platform_linux::accel::us_key_name;

TEST(Accel, MenuTableAcceleratorsConvertToGtkSyntax) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Modifiers keep their written order, so Shift+Ctrl stays Shift first; CmdOrCtrl becomes Control
  // here, and a single letter is lowercased.
  for (auto c :
       {Case{"Ctrl+Shift+K", "<Control><Shift>k"}, Case{"NumpadAdd", "KP_Add"},
        Case{"Ctrl+[", "<Control>bracketleft"}, Case{"Alt+Shift+Enter", "<Alt><Shift>Return"},
        Case{"Shift+Ctrl+Tab", "<Shift><Control>Tab"}, Case{"Ctrl+Comma", "<Control>comma"},
        Case{"F7", "F7"}, Case{"CmdOrCtrl+Up", "<Control>Up"}, Case{"", ""}}) {
    EXPECT_EQ(gtk_accelerator(c.in), c.want) << c.in;
  }
}

TEST(Accel, AKeyIsNamedAsOnAUsKeyboard) {
  struct Case {
    unsigned keycode;
    const char* want;
  };
  // The last row holds keycodes just outside the named ones, such as 23 before q, which give an
  // empty name.
  for (auto c :
       {Case{24, "q"}, Case{32, "o"}, Case{34, "bracketleft"}, Case{35, "bracketright"},
        Case{38, "a"}, Case{46, "l"}, Case{47, "semicolon"}, Case{49, "grave"},
        Case{51, "backslash"}, Case{52, "z"}, Case{58, "m"}, Case{59, "comma"}, Case{61, "slash"},
        Case{10, ""}, Case{23, ""}, Case{36, ""}, Case{50, ""}, Case{62, ""}, Case{0, ""}}) {
    EXPECT_EQ(us_key_name(c.keycode), c.want) << c.keycode;
  }
}
