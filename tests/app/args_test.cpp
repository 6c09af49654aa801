/*
 * Decodes lists of transfer choices from JSON and compares the result, or the exact error text,
 * with tables of cases. Each list is wrapped as the `choices` argument of a command called start
 * and goes through parse_payload and decode, so the errors carry the names of that command and
 * key.
 */
#include "app/args.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ks_app::args {
namespace {

using ks_core::transfer::XferAction;
using ks_core::transfer::XferChoice;

// The last field picks the answer for a text holding a NUL: here it is the error for an unusable
// new name.
constexpr Key kChoices[] = {{"choices", Kind::XferChoices, Nul::NewName}};

// The list is pasted between the brackets as it stands, so an empty text gives an empty array.
ks_core::model::Expected<Args> decode_choices(const std::string& list) {
  return decode("start", kChoices, parse_payload(R"({"choices":[)" + list + "]}"));
}

// The decoder alone reads a choice: its shape is checked once, and what it
// hands on is the choice itself.
TEST(Args, ChoicesAreReadFromObjectsOrArrays) {
  struct Case {
    const char* list;
    std::vector<XferChoice> want;
  };
  // Keys may come in any order and unknown ones are ignored. An array may leave out the new name.
  // Actions match by exact case, so "Skip" becomes a copy.
  const Case cases[] = {
      {R"({"name":"a","action":"rename","newName":"b","extra":1})",
       {{"a", XferAction::Rename, "b"}}},
      {R"({"action":"copy","name":"a"})", {{"a", XferAction::Copy, ""}}},
      {R"(["a","skip"],["b","overwrite"],["c","rename","d"])",
       {{"a", XferAction::Skip, ""},
        {"b", XferAction::Overwrite, ""},
        {"c", XferAction::Rename, "d"}}},
      // Any other action is a copy, which refuses a taken target.
      {R"(["a","Skip"],{"name":"b","action":""})",
       {{"a", XferAction::Copy, ""}, {"b", XferAction::Copy, ""}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto got = decode_choices(c.list);
    ASSERT_TRUE(got) << c.list << ": " << got.error();
    EXPECT_EQ(got->choices("choices"), c.want) << c.list;
  }
}

TEST(Args, MalformedChoicesAreRefusedWithWhatIsWrong) {
  const std::string head = "invalid args `choices` for command `start`: ";
  struct Case {
    const char* list;
    const char* error;
  };
  const Case cases[] = {
      {R"(["a"])", "invalid length 1, expected struct XferChoice with 3 elements"},
      {R"(["a","b","c","d"])", "invalid length 4, expected struct XferChoice with 3 elements"},
      {R"(["a",1])", "invalid type: integer `1`, expected a string"},
      {R"({"name":"a"})", "missing field `action`"},
      {R"({"name":"a","action":"copy","newName":null})", "invalid type: null, expected a string"},
      {R"("a")", "invalid type: string \"a\", expected struct XferChoice"},
  };
  for (const auto& c : cases) {
    auto got = decode_choices(c.list);
    ASSERT_FALSE(got) << c.list;
    EXPECT_EQ(got.error(), head + c.error) << c.list;
  }
  // Kept apart from the table because this error has no "invalid args" head.
  auto nul = decode_choices(R"(["a","rename","b\u0000"])");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "Io: Choose a different name");
}

}  // namespace
}  // namespace ks_app::args
