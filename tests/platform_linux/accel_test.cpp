#include "platform_linux/accel.hpp"

#include <gtest/gtest.h>

using ks_platform_linux::accel::gtk_accelerator;

TEST(Accel, MenuTableAcceleratorsConvertToGtkSyntax) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (auto c :
       {Case{"Ctrl+Shift+K", "<Control><Shift>k"}, Case{"NumpadAdd", "KP_Add"},
        Case{"Ctrl+[", "<Control>bracketleft"}, Case{"Alt+Shift+Enter", "<Alt><Shift>Return"},
        Case{"Shift+Ctrl+Tab", "<Shift><Control>Tab"}, Case{"Ctrl+Comma", "<Control>comma"},
        Case{"F7", "F7"}, Case{"CmdOrCtrl+Up", "<Control>Up"}, Case{"", ""}}) {
    EXPECT_EQ(gtk_accelerator(c.in), c.want) << c.in;
  }
}
