// Small whole-file helpers for settings files. A settings file is written to
// a temporary file in the same folder and renamed over the old one, so a crash
// or a full disk never leaves a half-written file behind; saves of one file
// from several threads are serialised.
//
// Reading never blocks on what is not a plain file (a FIFO, a socket, a
// device): such a name reads as missing. A file that is there but cannot be
// read whole (no permission, too large, or not what its reader understands)
// is never written over unseen: its first write keeps it beside first, under
// a name of its own (`WriteGuard`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/model.hpp"

namespace ks_core::files {

// Creates the parent folders, writes `bytes` to a temporary sibling, flushes
// it and renames it over `path`. The new file keeps the old one's permission
// bits (a new file gets 0644 less the process's mask). When `path` is a
// symbolic link the link stays: the file it names is replaced, in that
// file's own folder (`settings_target`). On a failure the old file is
// untouched and nothing is left beside it.
model::Status write_atomic(const std::string& path, std::string_view bytes);

// The name a save of `path` writes: `path` itself, or the end of the chain
// of symbolic links it starts (a relative link read from its own folder; one
// that names nothing names the file to make). A chain of more than 40 links
// is refused, and so is one that ends on something other than a plain file
// (a device, a pipe, a folder) or passes a link in a sticky folder that
// everyone may write to which belongs neither to this user nor to the
// folder's owner.
model::Result<std::string> settings_target(const std::string& path);

// The display text of a failed save: "<system message> (os error N)".
std::string save_error_text(const model::CoreError& error);

// What reading a settings file found at its name.
enum class Found : std::uint8_t {
  Nothing,  // no file, or one that is not a plain file: read as missing
  Whole,    // read, and (so far as its reader says) understood whole
  Damaged,  // there, but unreadable, too large, or understood only in part
};

struct Contents {
  Found found = Found::Nothing;
  std::string bytes;  // the whole file when `found` is Whole
};

// The whole file at `path` (links followed). Anything but a plain file is
// Nothing without being opened; a plain file that cannot be opened or read,
// or is larger than `max_bytes`, is Damaged. A reader that cannot make sense
// of the bytes should count the file Damaged too.
Contents read_settings(const std::string& path, std::size_t max_bytes = 1 << 20);

// The whole file, or nothing when it cannot be read, is not a plain file or
// is larger than `max_bytes` (settings files are small; a huge one counts as
// malformed).
std::optional<std::string> read_small(const std::string& path, std::size_t max_bytes = 1 << 20);

// Gives the file at `path` a name of its own beside it,
// "<path>.unreadable-<YYYY-MM-DD>" (the local date), or that name followed
// by "-2", "-3", ... when it is taken: never over anything. Answers that
// name; an empty text when nothing is at `path` any more.
model::Result<std::string> keep_beside(const std::string& path);

// Stands between a settings file read at start-up and its later writes. When
// the reading found the file Damaged, the first write keeps it beside first
// (`keep_beside`) and tells `reported` the file's path and the kept name;
// when it cannot be kept, nothing is written and the error is answered.
// Every other write is `write_atomic`. Safe on any thread: the writes
// through one guard are serialised.
class WriteGuard {
 public:
  using Reported = std::function<void(const std::string& path, const std::string& kept)>;

  void arm(Found found, Reported reported);
  [[nodiscard]] model::Status write(const std::string& path, std::string_view bytes);

 private:
  std::mutex mu_;
  bool armed_ = false;
  Reported reported_;
};

// `write_atomic` through `guard` when there is one.
[[nodiscard]] model::Status write_settings(WriteGuard* guard, const std::string& path,
                                           std::string_view bytes);

}  // namespace ks_core::files
