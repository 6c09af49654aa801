#include "platform_linux/js_answer.hpp"

#include <gtest/gtest.h>

#include <string>

// The script engine neither frees all it allocates nor tears its machine
// down in a way the sanitizers' checks accept (a shared pointer of its own
// called through the program's copy of that code): the plain build runs
// these tests, the sanitizer build leaves them out.
#if defined(KS_HAVE_GTK) && !defined(__SANITIZE_ADDRESS__)
namespace {

using ks_platform_linux::js::give_string;

// A script context of its own, and a flag that a value is finalized.
class JsAnswer : public ::testing::Test {
 protected:
  void SetUp() override { context_ = jsc_context_new(); }
  void TearDown() override { g_object_unref(context_); }

  static void watch(JSCValue* value, bool* gone) {
    g_object_weak_ref(
        G_OBJECT(value), [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, gone);
  }

  JSCContext* context_ = nullptr;
};

TEST_F(JsAnswer, HandsTheTextAsAStringOfTheContext) {
  for (const std::string& text : {std::string("{\"rows\":[1,2]}"), std::string(""),
                                  std::string("Zoë \xE2\x80\x94 \xE6\x96\x87\xE4\xBB\xB6")}) {
    int calls = 0;
    give_string(context_, text, [&](JSCValue* value) {
      ++calls;
      EXPECT_EQ(jsc_value_get_context(value), context_);
      ASSERT_TRUE(jsc_value_is_string(value));
      gchar* got = jsc_value_to_string(value);
      EXPECT_EQ(std::string(got), text);
      g_free(got);
    });
    EXPECT_EQ(calls, 1) << text;
  }
}

// The reply copies what it is given; a value still alive after it was handed
// over would keep its text in the engine's heap for the rest of the run.
TEST_F(JsAnswer, TheValueGoesOnceHandedOverUnlessTheReceiverKeepsIt) {
  bool gone = false;
  give_string(context_, "answer", [&](JSCValue* value) { watch(value, &gone); });
  EXPECT_TRUE(gone);

  bool kept_gone = false;
  JSCValue* kept = nullptr;
  give_string(context_, "kept", [&](JSCValue* value) {
    watch(value, &kept_gone);
    kept = JSC_VALUE(g_object_ref(value));
  });
  EXPECT_FALSE(kept_gone);
  g_object_unref(kept);
  EXPECT_TRUE(kept_gone);
}

}  // namespace
#endif
