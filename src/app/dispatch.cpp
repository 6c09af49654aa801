/*
 * Takes a command from its name to one answer: the index row gives the keys the payload is decoded
 * against and says which of the two tables holds the work. `call` puts a blocking wait on top of
 * `dispatch`. The tables have no lock, so registration has to be finished before other threads
 * dispatch.
 */
#include "app/dispatch.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "app/command_index.hpp"
#include "core/jsontext.hpp"

namespace ks_app {

namespace {

// A registration is a wiring mistake unless the index lists the command and
// says it runs the way the work was registered.
void require_row(std::string_view name, commands::Runs runs) {
  const auto* command = commands::find(name);
  if (!command) throw std::logic_error("not a command: " + std::string(name));
  if (command->runs != runs)
    throw std::logic_error("registered to run otherwise than its index row says: " +
                           std::string(name));
}

}  // namespace

void Dispatcher::on(std::string_view name, Sync work) {
  require_row(name, commands::Runs::Main);
  // Registering the same name again replaces the earlier work.
  sync_[std::string(name)] = std::move(work);
}

void Dispatcher::on_async(std::string_view name, Async work) {
  require_row(name, commands::Runs::Async);
  async_[std::string(name)] = std::move(work);
}

std::string Dispatcher::not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Answer Answer::written(std::string json) {
  Answer a;
  a.written_ = std::move(json);
  return a;
}

std::string Answer::json() const& {
  return written_ ? *written_ : ks_core::jsontext::compact(value_);
}

// Moves a written text out instead of copying it; `dispatch` takes this overload, since it is done
// with the result.
std::string Answer::json() && {
  return written_ ? std::move(*written_) : ks_core::jsontext::compact(value_);
}

std::string Dispatcher::not_available_text(std::string_view name) {
  return "The command " + std::string(name) + " is not available yet";
}

bool Dispatcher::wired(std::string_view name) const { return wired_as(name).has_value(); }

std::optional<commands::Runs> Dispatcher::wired_as(std::string_view name) const {
  // The order of the lookups does not matter: `require_row` lets a name into one table only.
  if (sync_.contains(name)) return commands::Runs::Main;
  if (async_.contains(name)) return commands::Runs::Async;
  return std::nullopt;
}

bool Dispatcher::dispatch(std::string_view name, const args::Payload& payload, Done done) const {
  const auto* command = commands::find(name);
  if (!command) return false;
  auto decoded = args::decode(command->name, command->keys, payload);
  if (!decoded) {
    done(Reply{false, decoded.error()});
    return true;
  }
  if (command->runs == commands::Runs::Async) {
    if (auto it = async_.find(name); it != async_.end()) {
      // `*decoded` ends with this call, so a work that answers later must copy what it needs from
      // the arguments.
      it->second(*decoded, std::move(done));
    } else {
      done(Reply{false, not_available_text(name)});
    }
    return true;
  }
  auto it = sync_.find(name);
  if (it == sync_.end()) {
    done(Reply{false, not_available_text(name)});
    return true;
  }
  // `done` is called after the try block, so an exception from it is not taken for a failed work
  // and answered twice.
  WorkResult result = [&]() -> WorkResult {
    try {
      return it->second(*decoded);
    } catch (const std::exception& e) {
      // A library throwing inside a work must not take the window down.
      return std::unexpected(std::string("Io: ") + e.what());
    }
  }();
  if (result) {
    done(Reply{true, std::move(*result).json()});
  } else {
    done(Reply{false, result.error()});
  }
  return true;
}

std::optional<Reply> Dispatcher::call(std::string_view name, std::string_view payload_json) const {
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Reply> reply;
  };
  // Shared with the callback, because the answering thread may still be inside `notify_all` when
  // the waiter has already returned.
  auto slot = std::make_shared<Slot>();
  bool handled = dispatch(name, args::parse_payload(payload_json), [slot](Reply r) {
    std::lock_guard lock(slot->mu);
    slot->reply = std::move(r);
    slot->cv.notify_all();
  });
  if (!handled) return std::nullopt;
  std::unique_lock lock(slot->mu);
  // The predicate also covers a synchronous work, whose reply is set before the wait begins. A
  // work that never answers blocks here for good.
  slot->cv.wait(lock, [&] { return slot->reply.has_value(); });
  return slot->reply;
}

}  // namespace ks_app
