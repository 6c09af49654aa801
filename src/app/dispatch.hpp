// The one entry point for IPC commands. The window host (and the headless
// test driver) hand it a command name and the JSON payload; it matches the
// name exactly against the command index, decodes the arguments and runs the
// command's work, answering exactly once through `Done`.
//
// Synchronous works run on the caller's thread before `dispatch` returns;
// asynchronous works answer later from any thread (the host moves the answer
// to the main thread). A command whose work is not wired yet answers an error
// saying so, after its arguments have been decoded like any other.
#pragma once

#include <concepts>
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/args.hpp"
#include "app/command_index.hpp"
#include "core/jsontext.hpp"
#include "core/model.hpp"

namespace ks_app {

// One answer: the JSON text of the value, or the error text.
struct Reply {
  bool ok = true;
  std::string text;
  bool operator==(const Reply&) const = default;
};

using Done = std::function<void(Reply)>;
using Value = nlohmann::ordered_json;

// A work's answer: a value, whose JSON text is `ks_core::jsontext::compact`
// of it, or that text written by the work itself, for an answer so long that
// building the value would cost more than the work.
class Answer {
 public:
  template <typename T>
  requires(!std::same_as<std::remove_cvref_t<T>, Answer> && std::constructible_from<Value, T&&>)
      Answer(T&& value)
      : value_(std::forward<T>(value)) {}
  // REQUIRES: `json` is one JSON value as `compact` writes it.
  static Answer written(std::string json);

  std::string json() const&;
  std::string json() &&;

 private:
  Answer() = default;
  Value value_;
  std::optional<std::string> written_;
};

using WorkResult = ks_core::model::Expected<Answer>;

class Dispatcher {
 public:
  using Sync = std::function<WorkResult(const args::Args&)>;
  using Async = std::function<void(const args::Args&, Done)>;

  // REQUIRES: `name` is in the command index, and its row there says it runs
  // on the main thread (`on`) or off it (`on_async`). A work registered the
  // other way is refused, so the index and the registrations cannot disagree.
  void on(std::string_view name, Sync work);
  void on_async(std::string_view name, Async work);

  // True when a work is registered for the command `name`.
  bool wired(std::string_view name) const;
  // How the registered work of `name` runs; nothing when none is registered.
  std::optional<commands::Runs> wired_as(std::string_view name) const;

  // False when the name is not a command: nothing ran and `done` is not called.
  bool dispatch(std::string_view name, const args::Payload& payload, Done done) const;

  // Headless form: runs the call and waits for its answer (asynchronous works
  // included). Nothing when the name is not a command.
  std::optional<Reply> call(std::string_view name, std::string_view payload_json) const;

  // "Command <name> not found": the text the host rejects an unknown name with.
  static std::string not_found_text(std::string_view name);
  static std::string not_available_text(std::string_view name);

 private:
  std::map<std::string, Sync, std::less<>> sync_;
  std::map<std::string, Async, std::less<>> async_;
};

}  // namespace ks_app
