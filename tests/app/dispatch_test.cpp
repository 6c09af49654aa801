/*
 * Feeds the dispatcher payload texts and compares the replies word for word. A call looks up the
 * name and gives no value when it is unknown; otherwise it decodes the arguments, and only then
 * runs the registered work or says that the command is not available. Because decoding comes
 * first, argument rules can be tested on commands with no work behind them. Each test makes its
 * own dispatcher, so no registration carries over to another.
 */
#include "app/dispatch.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/command_index.hpp"

namespace ks_app {
namespace {

Reply err(std::string text) { return Reply{false, std::move(text)}; }

TEST(CommandIndex, NamesAreDistinct) {
  // Compares addresses, not names: `find` gives one row per name, so if two rows shared a name,
  // one of them would fail here.
  for (const auto& c : commands::all()) EXPECT_EQ(commands::find(c.name), &c) << c.name;
}

TEST(Dispatch, UnknownOrMiscasedNamesAreNotHandled) {
  Dispatcher d;
  // Names match whole and by exact case: a capital, a trailing space, an empty name and a bare
  // prefix all miss. A miss is an empty optional and not an error reply, so the caller has to ask
  // for the text itself.
  for (const char* name : {"Snapshot", "snapshot ", "", "panel_", "plugin:event|listen"}) {
    EXPECT_FALSE(d.call(name, "{}").has_value()) << name;
  }
  EXPECT_EQ(Dispatcher::not_found_text("Snapshot"), "Command Snapshot not found");
}

TEST(Dispatch, UnwiredCommandDecodesThenSaysNotAvailable) {
  Dispatcher d;
  EXPECT_FALSE(d.wired("panel_up"));
  EXPECT_EQ(*d.call("panel_up", R"({"side":"left","gen":3})"),
            err("The command panel_up is not available yet"));
  // Decoding still comes first.
  EXPECT_EQ(
      *d.call("panel_up", R"({"side":"left"})"),
      err("invalid args `gen` for command `panel_up`: command panel_up missing required key gen"));
}

TEST(Dispatch, ArgumentErrorsNameKeyAndCommand) {
  Dispatcher d;
  // Counts the runs of the work, to show that no malformed payload ever reaches it.
  int runs = 0;
  d.on("panel_enter", [&](const args::Args&) -> WorkResult {
    ++runs;
    return nullptr;
  });
  // An array payload counts as an object without the keys, so the first one, `side`, is reported;
  // text that is not JSON gets a message of its own. 4294967296 is 2^32, one more than a u32
  // holds, while 4294967295 is accepted further down.
  struct Case {
    const char* payload;
    const char* error;
  } cases[] = {
      {R"({"side":"left","gen":1})",
       "invalid args `index` for command `panel_enter`: command panel_enter missing required key "
       "index"},
      {R"([1,2,3])",
       "invalid args `side` for command `panel_enter`: command panel_enter missing required key "
       "side"},
      {R"({"side":"left","index":1.5,"gen":1})",
       "invalid args `index` for command `panel_enter`: invalid type: floating point `1.5`, "
       "expected u32"},
      {R"({"side":"left","index":-1,"gen":1})",
       "invalid args `index` for command `panel_enter`: invalid value: integer `-1`, expected u32"},
      {R"({"side":"left","index":4294967296,"gen":1})",
       "invalid args `index` for command `panel_enter`: invalid value: integer `4294967296`, "
       "expected u32"},
      {R"({"side":"left","index":1,"gen":"7"})",
       "invalid args `gen` for command `panel_enter`: invalid type: string \"7\", expected u32"},
      {R"({"side":null,"index":1,"gen":1})",
       "invalid args `side` for command `panel_enter`: invalid type: null, expected a string"},
      {"not json",
       "invalid args `side` for command `panel_enter`: command panel_enter expected a value for "
       "key side but "
       "the IPC call used a bytes payload"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(*d.call("panel_enter", c.payload), err(c.error)) << c.payload;
  EXPECT_EQ(runs, 0);
  // Extra keys are ignored; the work runs once.
  EXPECT_EQ(*d.call("panel_enter", R"({"side":"left","index":4294967295,"gen":0,"x":[1]})"),
            (Reply{true, "null"}));
  EXPECT_EQ(runs, 1);
}

TEST(Dispatch, KindsOfEveryArgument) {
  Dispatcher d;
  // Echoes the optional arguments, so the replies show that a key left out and a key set to null
  // reach the work alike.
  d.on("find_start", [](const args::Args& a) -> WorkResult {
    Value v;
    v["root"] = a.opt_str("root") ? Value(*a.opt_str("root")) : Value(nullptr);
    v["case"] = a.opt_flag("caseSensitive") ? Value(*a.opt_flag("caseSensitive")) : Value(nullptr);
    return v;
  });
  EXPECT_EQ(d.call("find_start", R"({"side":"left","mask":"*","content":""})")->text,
            R"({"root":null,"case":null})");
  EXPECT_EQ(d.call("find_start",
                   R"({"side":"left","mask":"*","content":"","root":null,"caseSensitive":null})")
                ->text,
            R"({"root":null,"case":null})");
  EXPECT_EQ(d.call("find_start",
                   R"({"side":"left","mask":"*","content":"","root":"/x","caseSensitive":true})")
                ->text,
            R"({"root":"/x","case":true})");
  // Optional does not mean loose: a value that is present must have the right type, and 1 is not
  // taken for true.
  EXPECT_EQ(*d.call("find_start", R"({"side":"left","mask":"*","content":"","regex":1})"),
            err("invalid args `regex` for command `find_start`: invalid type: integer `1`, "
                "expected a boolean"));

  // None of these commands has work here, so the "not available" answer proves that decoding
  // succeeded. The limits are exact: 18446744073709551615 (2^64 - 1) fits a u64, and 2147483648
  // (2^31) is one too many for an i32. An error deep inside a value names the top-level key: the
  // bad `path` of a nested folder is reported under `items`. A choice given as an object may leave
  // out `newName`, but one given as an array needs all three elements.
  struct Case {
    const char* command;
    const char* payload;
    const char* error;  // empty: decodes
  } cases[] = {
      {"network_eject", R"({"id":5})",
       "invalid args `id` for command `network_eject`: invalid type: integer `5`, expected a "
       "string"},
      {"network_poll", R"({"id":"5"})",
       "invalid args `id` for command `network_poll`: invalid type: string \"5\", expected u64"},
      {"network_poll", R"({"id":18446744073709551615})", ""},
      {"panel_qs_type", R"({"side":"left","code":65,"shift":false})",
       "invalid args `code` for command `panel_qs_type`: invalid type: integer `65`, expected a "
       "string"},
      {"panel_qs_step", R"({"side":"left","dir":-1})", ""},
      {"panel_qs_step", R"({"side":"left","dir":2147483648})",
       "invalid args `dir` for command `panel_qs_step`: invalid value: integer `2147483648`, "
       "expected i32"},
      {"panel_import", R"({"side":"left","gen":1,"paths":["a",2]})",
       "invalid args `paths` for command `panel_import`: invalid type: integer `2`, expected a "
       "string"},
      {"hotlist_add", R"({"side":"left"})", ""},
      {"hotlist_add", R"({"side":"left","name":null})", ""},
      // The row index beside a name may be left out or null, never another type.
      {"panel_view", R"({"side":"left","gen":1,"name":"a"})", ""},
      {"panel_view", R"({"side":"left","gen":1,"name":"a","index":null})", ""},
      {"panel_view", R"({"side":"left","gen":1,"name":"a","index":"2"})",
       "invalid args `index` for command `panel_view`: invalid type: string \"2\", expected u32"},
      {"panel_drop",
       R"({"fromSide":"left","fromGen":1,"name":"a","toSide":"right","toGen":1,"fromIndex":-1})",
       "invalid args `fromIndex` for command `panel_drop`: invalid value: integer `-1`, expected "
       "u32"},
      {"sync_actions", R"({"enabled":{"f5":true,"f6":"no"}})",
       "invalid args `enabled` for command `sync_actions`: invalid type: string \"no\", expected a "
       "boolean"},
      {"panel_transfer_start",
       R"({"side":"left","gen":1,"dest":"/t","moveItems":false,"preserve":true,"name":"a","choices":[{"name":"a","action":"skip"}]})",
       ""},
      {"panel_transfer_start",
       R"({"side":"left","gen":1,"dest":"/t","moveItems":false,"preserve":true,"name":"a","choices":[["a"]]})",
       "invalid args `choices` for command `panel_transfer_start`: invalid length 1, expected "
       "struct XferChoice with 3 elements"},
      {"set_ui_prefs", R"({"prefs":{"viewer_width":-3}})",
       "invalid args `prefs` for command `set_ui_prefs`: invalid value: integer `-3`, expected "
       "u32"},
      {"hotlist_save",
       R"({"items":[{"type":"group","name":"g","children":[{"type":"folder","path":7}]}]})",
       "invalid args `items` for command `hotlist_save`: invalid type: integer `7`, expected a "
       "string"},
  };
  for (const auto& c : cases) {
    auto r = d.call(c.command, c.payload);
    // Stops the test if the name is unknown, since the lines below dereference the result.
    ASSERT_TRUE(r) << c.command;
    // Tests the first character, which is the terminator when the expected error is empty.
    if (*c.error) {
      EXPECT_EQ(*r, err(c.error)) << c.payload;
    } else {
      EXPECT_EQ(r->text, "The command " + std::string(c.command) + " is not available yet")
          << c.payload;
    }
  }
}

TEST(Dispatch, APayloadNestedTooDeeplyIsRefusedWhateverTheCommand) {
  Dispatcher d;
  int runs = 0;
  d.on("snapshot", [&](const args::Args&) -> WorkResult {
    ++runs;
    return nullptr;
  });
  // Arguments nest as deep as a settings file may (128), inside their object.
  auto nested = [](int levels) {
    // `nested(2)` gives `{"extra":[[]]}`. The outer object is not counted in `levels`, so 128
    // arrays inside it are the deepest payload allowed.
    return R"({"extra":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  EXPECT_EQ(*d.call("snapshot", nested(128)), (Reply{true, "null"}));
  // 129 is the first depth past the limit. 100000 is deep enough that parsing by unbounded
  // recursion could run out of stack before any refusal.
  for (int levels : {129, 100000}) {
    EXPECT_EQ(*d.call("snapshot", nested(levels)), err("The request is nested too deeply"))
        << levels;
  }
  // Only the payload with 128 levels got through to the work.
  EXPECT_EQ(runs, 1);
}

TEST(Dispatch, AsyncWorkAnswersLater) {
  Dispatcher d;
  d.on_async("choose_folder_path", [](const args::Args&, Done done) {
    // The handler returns before the answer exists, so the thread keeps its own copy of `done`.
    // `call` still gives the finished reply, which means it waits for `done`. The text is already
    // JSON, quotes included, and is passed on unchanged.
    std::thread([done] { done(Reply{true, "\"/picked\""}); }).detach();
  });
  EXPECT_EQ(*d.call("choose_folder_path", "{}"), (Reply{true, "\"/picked\""}));
}

TEST(Dispatch, AWorkRegisteredAgainstItsIndexRowIsRefused) {
  Dispatcher d;
  // The index says how each command runs; registering it the other way is a
  // wiring mistake caught at start, not a command that answers on the wrong thread.
  EXPECT_THROW(d.on("paste_files", [](const args::Args&) -> WorkResult { return nullptr; }),
               std::logic_error);
  // The opposite mistake: `snapshot` is a synchronous command in the index, `paste_files` above an
  // asynchronous one.
  EXPECT_THROW(d.on_async("snapshot", [](const args::Args&, Done) {}), std::logic_error);
  // A refused registration must leave nothing behind, or the command would count as wired.
  EXPECT_FALSE(d.wired("paste_files"));
  EXPECT_FALSE(d.wired("snapshot"));
  // An asynchronous command with no work says so like any other.
  EXPECT_EQ(*d.call("clipboard_count", "{}"),
            err("The command clipboard_count is not available yet"));
}

TEST(Dispatch, AnswerTextNeverThrowsOnBadUtf8) {
  Dispatcher d;
  d.on("panel_dest", [](const args::Args&) -> WorkResult { return std::string("/a\xff/"); });
  // The byte 0xFF cannot occur in UTF-8. It comes out as EF BF BD, the encoding of the replacement
  // character U+FFFD, and the characters around it are kept.
  EXPECT_EQ(d.call("panel_dest", R"({"side":"left"})")->text, "\"/a\xEF\xBF\xBD/\"");
}

}  // namespace
}  // namespace ks_app
