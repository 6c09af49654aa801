/*
 * Checks each message the page posts, answers the host's own calls and hands other commands to the
 * dispatcher; the other way, it turns events into script calls. A message runs from `receive`
 * through `decode` to `builtin` or the dispatcher, and its reply comes back through the `Answer`.
 * Listening, delivery and document changes share `listeners_`, `queued_` and `generation_`, which
 * carry no lock because they belong to the main thread; `emit` therefore only posts a task there.
 */
#include "app/bridge.hpp"

#include <glib.h>

#include <algorithm>
#include <utility>

#include "core/jsontext.hpp"

namespace ks_app::bridge {

ks_core::model::Expected<Message> decode(std::string_view text, std::string_view token) {
  if (!text.starts_with(token)) return std::unexpected(std::string("Not allowed"));
  text.remove_prefix(token.size());
  // The arguments sit one level inside the message.
  auto parsed = ks_core::jsontext::parse_bounded(text, args::MAX_DEPTH + 1);
  // Text that fails to parse becomes null and so fails the object test below. `contains` has to
  // precede `[]`, which would insert a missing "cmd".
  nlohmann::ordered_json message = std::move(parsed.json).value_or(nullptr);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    return std::unexpected(std::string("Not a command"));
  }
  Message out;
  out.cmd = message["cmd"].get<std::string>();
  out.payload.too_deep = parsed.too_deep;
  // The name is kept even for a too deep message, so the command can still be looked up and refuse
  // the marked payload itself.
  if (!out.payload.too_deep) {
    out.payload.json =
        message.contains("args") ? std::move(message["args"]) : nlohmann::ordered_json::object();
  }
  return out;
}

std::string new_token() {
  gchar* uuid = g_uuid_string_random();
  // The text is copied before `g_free`, since GLib hands its ownership to the caller.
  std::string token = std::string(uuid) + ":";
  g_free(uuid);
  return token;
}

Bridge::Bridge(WindowPort& window, std::string token) : window_(window), token_(std::move(token)) {}

// Wraps the command bridge in the top frame of the page only, adding the
// run's token, so that a message posted from any other frame is refused.
std::string Bridge::page_script() const {
  // The token goes into a quoted script string unescaped: the hex digits, hyphens and colon of
  // `new_token` allow that, a quote or backslash would not. `bind` saves the native function
  // before the property is replaced.
  return "(() => { const h = window.webkit && window.webkit.messageHandlers && "
         "window.webkit.messageHandlers.tarvelo; if (!h) return; const post = "
         "h.postMessage.bind(h); "
         "Object.defineProperty(h, 'postMessage', { value: (m) => post('" +
         token_ + "' + String(m)), writable: false, configurable: false }); })();";
}

void Bridge::receive(std::optional<std::string> text, bool from_page, Answer answer) {
  if (!text || !from_page) {
    answer(Reply{false, "Not allowed"});
    return;
  }
  auto message = decode(*text, token_);
  if (!message) {
    answer(Reply{false, message.error()});
    return;
  }
  const std::string& cmd = message->cmd;
  if (cmd.starts_with("plugin:")) {
    builtin(*message, answer);
    return;
  }
  if (!dispatcher_) {
    answer(Reply{false, "Not ready"});
    return;
  }
  // Remembers which document asked. If `page_committed` raises the count from 4 to 5 before the
  // reply arrives, 4 no longer matches and the answer gets nothing. The comparison waits for the
  // main thread, where the count changes.
  const std::uint64_t generation = generation_;
  bool handled = dispatcher_->dispatch(cmd, message->payload, [this, answer, generation](Reply r) {
    // Answers may come from worker threads: they are given on the main one.
    window_.post_to_main([this, answer, generation, r = std::move(r)] {
      answer(generation == generation_ ? std::optional<Reply>(r) : std::nullopt);
    });
  });
  if (!handled) answer(Reply{false, Dispatcher::not_found_text(cmd)});
}

namespace {

constexpr args::Key kListenKeys[] = {{"event", args::Kind::String}};
constexpr args::Key kUnlistenKeys[] = {{"event", args::Kind::String}, {"eventId", args::Kind::U64}};

}  // namespace

void Bridge::builtin(const Message& message, const Answer& answer) {
  const std::string& cmd = message.cmd;
  if (cmd == LISTEN) {
    auto a = args::decode("listen", kListenKeys, message.payload);
    if (!a) {
      answer(Reply{false, a.error()});
      return;
    }
    const std::string& name = a->str("event");
    // Both are read before the insertion, after which they would always be false.
    const bool first = listeners_.empty(), new_name = !heard(name);
    // Ids start at 1 and are not reset for a new document, so a late unlisten from an old one
    // cannot hit a new listener.
    const std::uint64_t id = ++next_listener_;
    listeners_.emplace(id, name);
    answer(Reply{true, std::to_string(id)});
    // The first listener of a name takes what waited for it.
    if (new_name) flush_events(name);
    if (first && on_listening_) on_listening_();
    return;
  }
  if (cmd == UNLISTEN) {
    auto a = args::decode("unlisten", kUnlistenKeys, message.payload);
    if (!a) {
      answer(Reply{false, a.error()});
      return;
    }
    // A listener of another name, or one already gone, stays as it is.
    auto it = listeners_.find(a->u64("eventId"));
    if (it != listeners_.end() && it->second == a->str("event")) listeners_.erase(it);
    answer(Reply{true, "null"});
    return;
  }
  if (cmd == START_DRAGGING) {
    window_.start_dragging();
    answer(Reply{true, "null"});
    return;
  }
  if (cmd == TOGGLE_MAXIMIZE) {
    window_.toggle_maximize();
    answer(Reply{true, "null"});
    return;
  }
  answer(Reply{false, cmd + " not allowed"});
}

bool Bridge::heard(std::string_view name) const {
  return std::ranges::any_of(listeners_, [name](const auto& l) { return l.second == name; });
}

void Bridge::page_committed() {
  ++generation_;
  listeners_.clear();
}

// The task owns its copies, because the caller's view may be gone when it runs.
void Bridge::emit(std::string_view name, std::string payload) {
  window_.post_to_main(
      [this, name = std::string(name), payload = std::move(payload)] { deliver(name, payload); });
}

void Bridge::deliver(const std::string& name, const std::string& payload) {
  if (!heard(name)) {
    queued_.emplace_back(name, payload);
    // The 513th waiting event pushes out the oldest.
    if (queued_.size() > kMaxQueuedEvents) queued_.pop_front();
    return;
  }
  // The name is quoted as JSON, but the payload is pasted in as it is and must already be valid
  // JSON.
  std::string script = "window.__tarveloEvent && window.__tarveloEvent(" +
                       ks_core::jsontext::compact(Value(name)) + ", " + payload + ");";
  window_.run_in_page(script);
}

// Needs the listener registered first, or `deliver` would queue the events again. Emptying the
// queue beforehand keeps the loop from changing what it walks: a, b, a flushed for a sends both
// a's and leaves b.
void Bridge::flush_events(std::string_view name) {
  // The others keep waiting, in their order.
  auto queued = std::exchange(queued_, {});
  for (auto& event : queued) {
    if (event.first == name) {
      deliver(event.first, event.second);
    } else {
      queued_.push_back(std::move(event));
    }
  }
}

}  // namespace ks_app::bridge
