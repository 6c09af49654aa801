/*
 * Drives the bridge between page and commands with a fake window, so that the order of everything
 * reaching the page can be compared as one log. A message goes through the token and origin
 * checks, then to a built-in or to the attached dispatcher, and its answer comes back through a
 * callback on the main thread. Events take the other way: they are queued until the page listens
 * for their name, then run as scripts. A new document drops owed answers and listeners but keeps
 * waiting events.
 */
#include "app/bridge.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace ks_app::bridge {
namespace {

constexpr const char* kToken = "t0k:";

std::string with_token(std::string_view json) { return kToken + std::string(json); }

// A window without a display. Like GLib's invoke, a task posted on the main
// thread runs at once; one posted from any other thread waits for `run_posted`.
class FakeWindow final : public WindowPort {
 public:
  // The task runs at once without the lock held, so it may use the window again. Tasks from other
  // threads are stored under the lock and stay unseen until the test calls run_posted.
  void post_to_main(std::function<void()> task) override {
    if (std::this_thread::get_id() == main_) {
      task();
      return;
    }
    std::lock_guard lock(mu_);
    posted_.push_back(std::move(task));
  }
  // Takes the whole list under the lock and runs it after letting go, so a task never runs with
  // the lock held. What another thread posts meanwhile waits for the next call.
  void run_posted() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(mu_);
      tasks.swap(posted_);
    }
    for (auto& t : tasks) t();
  }
  // Scripts, window actions and answers share one log, which is what lets the tests check the
  // order between them.
  void run_in_page(const std::string& script) override { log.push_back("script " + script); }
  void start_dragging() override { log.push_back("drag"); }
  void toggle_maximize() override { log.push_back("maximize"); }

  std::vector<std::string> log;  // what reached the window, in order

 private:
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mu_;
  std::vector<std::function<void()>> posted_;
};

// The bridge is given the window, so the window is declared first and outlives it. The dispatcher
// is not attached here: a test does that itself, or leaves it out to see the answer before the
// commands are ready.
class BridgeTest : public ::testing::Test {
 protected:
  // Sends one message text with the token and records its answer in the log.
  void send(const std::string& json, bool from_page = true) {
    bridge.receive(with_token(json), from_page, recorder());
  }
  // An empty reply is logged as dropped, which is how the bridge ends a call whose page is gone.
  // Otherwise the line holds ok or error and the reply's text.
  Answer recorder() {
    return [this](std::optional<Reply> r) {
      std::string what = !r ? "dropped" : (r->ok ? "ok " : "error ") + r->text;
      window.log.push_back("answer " + what);
      // The extra line makes an exact comparison of the log fail if an answer arrives on the wrong
      // thread.
      if (std::this_thread::get_id() != main_) window.log.push_back("answer off the main thread");
    };
  }
  // The text of the script that delivers an event. It tests that the page's function exists before
  // calling it. The name must already be a JSON string and the payload JSON text, since both are
  // pasted in.
  static std::string event_script(const std::string& name_json, const std::string& payload) {
    return "script window.__tarveloEvent && window.__tarveloEvent(" + name_json + ", " + payload +
           ");";
  }

  FakeWindow window;
  Bridge bridge{window, kToken};
  Dispatcher dispatcher;
  std::thread::id main_ = std::this_thread::get_id();
};

TEST(BridgeDecode, MessagesAndRefusals) {
  auto ok = decode(with_token(R"({"cmd":"panel_up","args":{"side":"left","n":[1]}})"), kToken);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->cmd, "panel_up");
  // The arguments keep the order in which the page wrote them: side stays before n, where sorted
  // keys would put n first.
  EXPECT_EQ(ok->payload.json->dump(), R"({"side":"left","n":[1]})");
  EXPECT_FALSE(ok->payload.too_deep);
  // Missing arguments are an empty object; other keys are not looked at.
  auto bare = decode(with_token(R"({"x":1,"cmd":"snapshot"})"), kToken);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->payload.json->dump(), "{}");

  // The first four rows fail on the token, even where the JSON is good: it must match exactly and
  // from the first character. The rest have the token but are not one JSON object with a text
  // under cmd; extra text after the object counts as well.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {R"({"cmd":"snapshot"})", "Not allowed"},
      {R"(t0k;{"cmd":"snapshot"})", "Not allowed"},
      {R"( t0k:{"cmd":"snapshot"})", "Not allowed"},
      {"", "Not allowed"},
      {with_token(""), "Not a command"},
      {with_token("not json"), "Not a command"},
      {with_token(R"(["snapshot"])"), "Not a command"},
      {with_token(R"("snapshot")"), "Not a command"},
      {with_token(R"({"args":{}})"), "Not a command"},
      {with_token(R"({"cmd":7})"), "Not a command"},
      {with_token(R"({"cmd":null})"), "Not a command"},
      {with_token(R"({"cmd":"snapshot"} {})"), "Not a command"},
  };
  for (const auto& c : cases) {
    auto r = decode(c.text, kToken);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(BridgeDecode, ArgumentsNestAtMostTheArgumentDepth) {
  // The levels are counted from the arguments themselves, so the message object around them does
  // not use one up.
  auto nested = [](std::size_t levels) {
    return with_token(R"({"cmd":"hotlist_save","args":)" + std::string(levels, '[') +
                      std::string(levels, ']') + "}");
  };
  auto deepest = decode(nested(args::MAX_DEPTH), kToken);
  ASSERT_TRUE(deepest);
  EXPECT_FALSE(deepest->payload.too_deep);
  EXPECT_TRUE(deepest->payload.json);
  // One level too many does not make the message undecodable. The command name is still given,
  // with the flag set and no JSON, so the caller can answer this call with a proper error.
  auto deeper = decode(nested(args::MAX_DEPTH + 1), kToken);
  ASSERT_TRUE(deeper);
  EXPECT_EQ(deeper->cmd, "hotlist_save");
  EXPECT_TRUE(deeper->payload.too_deep);
  EXPECT_FALSE(deeper->payload.json);
}

TEST(BridgeDecode, EachRunHasItsOwnToken) {
  const std::string a = new_token(), b = new_token();
  EXPECT_NE(a, b);
  // The closing colon marks where the token ends and the JSON begins.
  EXPECT_TRUE(a.ends_with(":"));
  EXPECT_GT(a.size(), 16u);
}

TEST_F(BridgeTest, RefusesWhatDoesNotComeFromThePage) {
  int runs = 0;
  // Counts its runs, so the final check shows that no refused message reached the handler although
  // the dispatcher was attached.
  dispatcher.on("snapshot", [&](const args::Args&) -> WorkResult {
    ++runs;
    return nullptr;
  });
  bridge.attach(&dispatcher);
  bridge.receive(std::nullopt, true, recorder());  // not a string
  // The token is right here, so the refusal rests on the sender alone. The next line shows that
  // the built-ins are held to the same rule.
  send(R"({"cmd":"snapshot"})", /*from_page=*/false);
  send(R"({"cmd":"plugin:event|listen","args":{"event":"x"}})", /*from_page=*/false);
  bridge.receive(R"({"cmd":"snapshot"})", true, recorder());  // no token
  bridge.receive(R"(other:{"cmd":"snapshot"})", true, recorder());
  send("[]");
  EXPECT_EQ(window.log,
            (std::vector<std::string>{"answer error Not allowed", "answer error Not allowed",
                                      "answer error Not allowed", "answer error Not allowed",
                                      "answer error Not allowed", "answer error Not a command"}));
  EXPECT_EQ(runs, 0);
}

TEST_F(BridgeTest, AnswersTheBuiltInsEvenBeforeTheCommandsAreReady) {
  // Listener ids count up from 1 over all names, so the second name gets 2.
  send(R"({"cmd":"plugin:event|listen","args":{"event":"listing"}})");
  send(R"({"cmd":"plugin:event|listen","args":{"event":"transfer"}})");
  send(R"({"cmd":"plugin:event|unlisten","args":{"event":"listing","eventId":1}})");
  // The window acts before the call is answered, so "drag" stands ahead of its "ok null" in the
  // log.
  send(R"({"cmd":"plugin:window|start_dragging"})");
  send(R"({"cmd":"plugin:window|internal_toggle_maximize"})");
  // Other names starting with "plugin:" are refused by name, the bare prefix too. Only a name
  // without the prefix gets as far as Not ready.
  send(R"({"cmd":"plugin:window|close"})");
  send(R"({"cmd":"plugin:event|emit","args":{"event":"x"}})");
  send(R"({"cmd":"plugin:"})");
  send(R"({"cmd":"snapshot"})");
  EXPECT_EQ(window.log, (std::vector<std::string>{
                            "answer ok 1",
                            "answer ok 2",
                            "answer ok null",
                            "drag",
                            "answer ok null",
                            "maximize",
                            "answer ok null",
                            "answer error plugin:window|close not allowed",
                            "answer error plugin:event|emit not allowed",
                            "answer error plugin: not allowed",
                            "answer error Not ready",
                        }));
}

TEST_F(BridgeTest, DispatchesCommandsAndAnswersTheirTexts) {
  // The handler returns a plain text and the bridge answers it as JSON, so 100 arrives with quotes
  // around it.
  dispatcher.on("interface_scale", [](const args::Args&) -> WorkResult { return "100"; });
  dispatcher.on("panel_up", [](const args::Args&) -> WorkResult {
    return std::unexpected(std::string("StaleGen"));
  });
  bridge.attach(&dispatcher);
  send(R"({"cmd":"interface_scale"})");
  send(R"({"cmd":"panel_up","args":{"side":"left","gen":1}})");
  // Without gen the arguments fail to decode and the handler never runs; otherwise the answer
  // would be StaleGen again.
  send(R"({"cmd":"panel_up","args":{"side":"left"}})");
  // Names match by exact case, so Snapshot is unknown. The next one, about, is a known command
  // without a handler and gets a different text.
  send(R"({"cmd":"Snapshot"})");
  send(R"({"cmd":"about"})");
  const std::string deep =
      std::string(args::MAX_DEPTH + 1, '[') + std::string(args::MAX_DEPTH + 1, ']');
  send(R"({"cmd":"panel_up","args":)" + deep + "}");
  EXPECT_EQ(window.log,
            (std::vector<std::string>{
                R"(answer ok "100")",
                "answer error StaleGen",
                "answer error invalid args `gen` for command `panel_up`: command panel_up missing "
                "required key gen",
                "answer error Command Snapshot not found",
                "answer error The command about is not available yet",
                "answer error The request is nested too deeply",
            }));
}

TEST_F(BridgeTest, AnswersFromOtherThreadsAreGivenOnTheMainOneUnlessThePageIsGone) {
  // Keeps the callbacks, so that the test decides when, and from which thread, each call is
  // answered.
  std::vector<Done> owed;
  dispatcher.on_async("choose_folder_path",
                      [&](const args::Args&, Done done) { owed.push_back(std::move(done)); });
  bridge.attach(&dispatcher);
  send(R"({"cmd":"choose_folder_path"})");
  send(R"({"cmd":"choose_folder_path"})");
  ASSERT_EQ(owed.size(), 2u);
  // Joined at once, so the answer has been posted by the time the log is read. The log is still
  // empty because nothing has run the posted task yet.
  std::thread([&] { owed[0](Reply{true, R"("/tmp")"}); }).join();
  EXPECT_TRUE(window.log.empty());
  window.run_posted();
  EXPECT_EQ(window.log, (std::vector<std::string>{R"(answer ok "/tmp")"}));
  // A new document: the second call's answer is owed to a page that is gone.
  window.log.clear();
  // From here the second call belongs to an earlier document. Its callback is still called, but
  // with an empty reply in place of the result.
  bridge.page_committed();
  std::thread([&] { owed[1](Reply{true, "null"}); }).join();
  window.run_posted();
  EXPECT_EQ(window.log, (std::vector<std::string>{"answer dropped"}));
  // An answer given at once on the main thread is given before receive returns.
  window.log.clear();
  // Registering the name again replaces the handler that only stored its callback.
  dispatcher.on_async("choose_folder_path", [](const args::Args&, Done done) {
    done(Reply{false, "no dialog"});
  });
  send(R"({"cmd":"choose_folder_path"})");
  EXPECT_EQ(window.log, (std::vector<std::string>{"answer error no dialog"}));
}

TEST_F(BridgeTest, AnEventWaitsUntilThePageListensForItsName) {
  int listenings = 0;
  // Runs at the first listen of a document and not at later ones: three listens give 1, and the
  // first listen after a new document makes it 2.
  bridge.on_listening([&] { ++listenings; });
  bridge.emit("listing", R"({"seq":1})");
  // An event sent from another thread goes through the window's post, so it joins the queue only
  // when run_posted is called.
  std::thread([&] { bridge.emit("transfer", "null"); }).join();
  window.run_posted();
  bridge.emit("menu-command", R"("copy-files")");
  bridge.emit("listing", R"({"seq":2})");
  EXPECT_TRUE(window.log.empty());
  // Each listen is answered, then what waited for its name goes out in order;
  // the others wait on.
  send(R"({"cmd":"plugin:event|listen","args":{"event":"listing"}})");
  // A second listener gets its own id but no events, since the first listen already took what was
  // waiting for the name.
  send(R"({"cmd":"plugin:event|listen","args":{"event":"listing"}})");
  bridge.emit("ui-scale", R"("110")");
  send(
      R"({"cmd":"plugin:event|listen","args":{"event":"transfer","target":{"kind":"Any"},"handler":4}})");
  // Goes out once although two listeners share the name: one script is run for each event, not for
  // each listener.
  bridge.emit("listing", R"({"seq":3})");
  EXPECT_EQ(window.log, (std::vector<std::string>{
                            "answer ok 1",
                            event_script(R"("listing")", R"({"seq":1})"),
                            event_script(R"("listing")", R"({"seq":2})"),
                            "answer ok 2",
                            "answer ok 3",
                            event_script(R"("transfer")", "null"),
                            event_script(R"("listing")", R"({"seq":3})"),
                        }));
  EXPECT_EQ(listenings, 1);
  // A new document has no listeners: its events wait again.
  window.log.clear();
  bridge.page_committed();
  bridge.emit("bold-folders", "true");
  bridge.emit("listing", R"({"seq":4})");
  EXPECT_TRUE(window.log.empty());
  // Ids go on from 3 and do not start again with the new document. The menu-command event sent
  // before the change was never listened for, so it is still waiting and reaches the new page.
  send(R"({"cmd":"plugin:event|listen","args":{"event":"bold-folders"}})");
  send(R"({"cmd":"plugin:event|listen","args":{"event":"menu-command"}})");
  EXPECT_EQ(window.log, (std::vector<std::string>{
                            "answer ok 4",
                            event_script(R"("bold-folders")", "true"),
                            "answer ok 5",
                            event_script(R"("menu-command")", R"("copy-files")"),
                        }));
  EXPECT_EQ(listenings, 2);
}

TEST_F(BridgeTest, AnUnlistenedNameIsNoLongerSent) {
  send(R"({"cmd":"plugin:event|listen","args":{"event":"listing"}})");
  send(R"({"cmd":"plugin:event|listen","args":{"event":"listing"}})");
  send(R"({"cmd":"plugin:event|listen","args":{"event":"transfer"}})");
  // An id of another name, or one unknown, removes nothing.
  send(R"({"cmd":"plugin:event|unlisten","args":{"event":"transfer","eventId":1}})");
  send(R"({"cmd":"plugin:event|unlisten","args":{"event":"listing","eventId":9}})");
  // Takes away the first of two listeners for the name. Events stop only when the last one, id 2,
  // is gone.
  send(R"({"cmd":"plugin:event|unlisten","args":{"event":"listing","eventId":1}})");
  bridge.emit("listing", "1");  // its second listener still hears it
  send(R"({"cmd":"plugin:event|unlisten","args":{"event":"listing","eventId":2}})");
  // Removing the same id twice is answered with null just like the first time.
  send(R"({"cmd":"plugin:event|unlisten","args":{"event":"listing","eventId":2}})");
  // With no listener left this one is queued, while the transfer event after it goes straight out.
  // The later listen delivers it under a new id, 4.
  bridge.emit("listing", "2");
  bridge.emit("transfer", "3");
  EXPECT_EQ(window.log, (std::vector<std::string>{
                            "answer ok 1",
                            "answer ok 2",
                            "answer ok 3",
                            "answer ok null",
                            "answer ok null",
                            "answer ok null",
                            event_script(R"("listing")", "1"),
                            "answer ok null",
                            "answer ok null",
                            event_script(R"("transfer")", "3"),
                        }));
  // Listening again takes what was sent meanwhile.
  window.log.clear();
  send(R"({"cmd":"plugin:event|listen","args":{"event":"listing"}})");
  EXPECT_EQ(window.log,
            (std::vector<std::string>{"answer ok 4", event_script(R"("listing")", "2")}));
}

TEST_F(BridgeTest, ListenAndUnlistenRefuseArgumentsWithoutTheirKeys) {
  send(R"({"cmd":"plugin:event|listen"})");
  send(R"({"cmd":"plugin:event|listen","args":{"event":7}})");
  send(R"({"cmd":"plugin:event|unlisten","args":{"event":"listing"}})");
  send(R"({"cmd":"plugin:event|unlisten","args":{"event":"listing","eventId":"1"}})");
  // Nothing was registered by the refused listens, so this event waits and no script shows up in
  // the log.
  bridge.emit("listing", "1");
  EXPECT_EQ(window.log,
            (std::vector<std::string>{
                "answer error invalid args `event` for command `listen`: command listen missing "
                "required key event",
                "answer error invalid args `event` for command `listen`: invalid type: integer "
                "`7`, expected a string",
                "answer error invalid args `eventId` for command `unlisten`: command unlisten "
                "missing required key eventId",
                "answer error invalid args `eventId` for command `unlisten`: invalid type: string "
                "\"1\", expected u64",
            }));
}

TEST_F(BridgeTest, EventNamesAreWrittenAsJsonStrings) {
  send(R"({"cmd":"plugin:event|listen","args":{"event":"a\"b\\c</script>"}})");
  // The quote and the backslash inside the name have to be escaped, or the script's text would end
  // early. The slash and angle brackets stay as they are.
  bridge.emit("a\"b\\c</script>", "{}");
  EXPECT_EQ(window.log.back(), event_script(R"("a\"b\\c</script>")", "{}"));
}

TEST_F(BridgeTest, AtMostTheNewestEventsWait) {
  // Sends one event more than the queue holds, numbered from 0, so exactly one has to go.
  for (std::size_t i = 0; i <= Bridge::kMaxQueuedEvents; ++i) {
    bridge.emit("listing", std::to_string(i));
  }
  send(R"({"cmd":"plugin:event|listen","args":{"event":"listing"}})");
  // One answer plus a full queue. Entry 0 is the answer, so entry 1 is the oldest event kept:
  // number 1, because number 0 was dropped to make room for the newest.
  ASSERT_EQ(window.log.size(), 1 + Bridge::kMaxQueuedEvents);
  EXPECT_EQ(window.log[1], event_script(R"("listing")", "1"));
  EXPECT_EQ(window.log.back(),
            event_script(R"("listing")", std::to_string(Bridge::kMaxQueuedEvents)));
}

}  // namespace
}  // namespace ks_app::bridge
