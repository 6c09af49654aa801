// The message bridge between the page and the back end, apart from the
// window that carries it.
//
// The page sends every command as
//   window.webkit.messageHandlers.tarvelo.postMessage(JSON.stringify({cmd, args}))
// and gets the answer's JSON text, or a rejection with the error text. In
// the page's top frame the script `page_script` wraps the handler so that
// each message starts with a token made for this run; a message without it,
// as any other frame sends, is refused. Besides the program's commands the bridge
// answers four host built-ins: "plugin:event|listen" {event} (a listener
// id), "plugin:event|unlisten", "plugin:window|start_dragging" and
// "plugin:window|internal_toggle_maximize"; any other "plugin:" call is
// refused.
//
// Events go the other way as a call of window.__tarveloEvent(name, payload)
// in the page, and only for a name the page listens for: "plugin:event|listen"
// {event} adds a listener of that name and "plugin:event|unlisten" {event,
// eventId} removes it again. An event that no listener of the current
// document hears waits in a queue until one listens for its name (the
// page's listeners all come at start-up, one by one, and what was sent before
// is not lost); a new document starts with no listeners. The listener's
// `target` and `handler` are not read: every event goes to every target, and
// the page's entry point hands each one to its handlers by name.
// Answers owed to an earlier document are dropped.
//
// Everything but `emit` runs on the main thread; `emit` and the answers of
// commands may come from any thread and are moved to the main one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/args.hpp"
#include "app/dispatch.hpp"
#include "core/model.hpp"

namespace ks_app::bridge {

// The host's own commands, which the bridge answers itself.
inline constexpr std::string_view LISTEN = "plugin:event|listen";
inline constexpr std::string_view UNLISTEN = "plugin:event|unlisten";
inline constexpr std::string_view START_DRAGGING = "plugin:window|start_dragging";
inline constexpr std::string_view TOGGLE_MAXIMIZE = "plugin:window|internal_toggle_maximize";
inline constexpr std::string_view HOST_COMMANDS[] = {LISTEN, UNLISTEN, START_DRAGGING,
                                                     TOGGLE_MAXIMIZE};

// What the bridge needs of the window around it: the GTK window implements
// it, tests use a fake.
class WindowPort {
 public:
  virtual ~WindowPort() = default;
  // Runs `task` on the main thread; at once when called there. Any thread.
  virtual void post_to_main(std::function<void()> task) = 0;
  // Runs `script` in the page's top frame.
  virtual void run_in_page(const std::string& script) = 0;
  // The window follows the pointer while the left button, pressed on the
  // title strip, stays down; nothing when it is already up.
  virtual void start_dragging() = 0;
  // Maximises the window, or gives it back its size when it is maximised.
  virtual void toggle_maximize() = 0;
};

// One decoded message: the command's name and its arguments.
struct Message {
  std::string cmd;
  args::Payload payload;
};

// Decodes one message text: the run's token, then {"cmd": text, "args": ...}
// with the arguments nesting at most args::MAX_DEPTH deep (a deeper payload
// is marked too deep and carries no arguments; missing arguments are an
// empty object). "Not allowed" without the token, "Not a command" for text
// that is not such an object.
ks_core::model::Expected<Message> decode(std::string_view text, std::string_view token);

// A call's way back to the page: called once, on the main thread, with the
// answer to give, or with nothing when the document that asked is gone (the
// call then only lets go of what it holds).
using Answer = std::function<void(std::optional<Reply>)>;

class Bridge {
 public:
  // At most this many events wait for the page; the oldest go first.
  static constexpr std::size_t kMaxQueuedEvents = 512;

  Bridge(WindowPort& window, std::string token);

  const std::string& token() const { return token_; }
  // The script run at the start of every document of the page's top frame.
  std::string page_script() const;

  // Commands go to `dispatcher` from now on; until then they answer "Not
  // ready" (the built-ins work all the same).
  void attach(const Dispatcher* dispatcher) { dispatcher_ = dispatcher; }
  // Called on the main thread each time a document first listens for an event.
  void on_listening(std::function<void()> f) { on_listening_ = std::move(f); }

  // One message from the page: `text` is its text when it is a string;
  // `from_page` tells whether the view shows a page that may call
  // (page::may_call). Refusals, built-ins and unknown names are answered
  // before this returns, synchronous commands too.
  void receive(std::optional<std::string> text, bool from_page, Answer answer);

  // A new document was committed in the view: owed answers are dropped and
  // events wait until it listens.
  void page_committed();

  // Sends the event `name` with the JSON text `payload`. Any thread.
  void emit(std::string_view name, std::string payload);

 private:
  void builtin(const Message& message, const Answer& answer);
  // True when a listener of the current document hears `name`.
  bool heard(std::string_view name) const;
  void deliver(const std::string& name, const std::string& payload);
  void flush_events(std::string_view name);

  WindowPort& window_;
  const std::string token_;
  const Dispatcher* dispatcher_ = nullptr;
  std::uint64_t generation_ = 0;
  // The current document's listeners: id -> event name.
  std::map<std::uint64_t, std::string> listeners_;
  std::function<void()> on_listening_;
  std::uint64_t next_listener_ = 0;
  std::deque<std::pair<std::string, std::string>> queued_;
};

// A token for one run of the program: random, ending in ":".
std::string new_token();

}  // namespace ks_app::bridge
