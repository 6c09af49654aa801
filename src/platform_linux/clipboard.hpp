// The desktop clipboard (GTK's CLIPBOARD selection). Files travel as
// "text/uri-list", "x-special/gnome-copied-files" ("copy" then one URI per
// line) and plain text; only "file:" URIs on this machine are read back, and
// URIs carry a path's raw bytes.
//
// Main thread only. Reads are asynchronous: the answer is handed to the
// callback from the main loop later (never from inside the call, and never
// through a nested loop), so the caller holds its reply until then. Without a
// GTK display (or a display without a seat), writes fail and reads answer
// "nothing there".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace ks_platform_linux::clipboard {

using FilesCallback = std::function<void(ks_core::model::Result<std::vector<std::string>>)>;
using TextCallback = std::function<void(std::optional<std::string>)>;

// Puts the files on the clipboard. An empty list fails with NotFound and
// leaves the clipboard alone; a refusal fails with "Could not copy files to
// the pasteboard".
ks_core::model::Status write_files(const std::vector<std::string>& paths);

// The files on the clipboard in order, or NotFound when it holds none.
void read_files(FilesCallback done);

// The clipboard's text, or nothing when it holds none.
void read_text(TextCallback done);

// Replaces the clipboard with `text`; false when there is no clipboard.
bool write_text(const std::string& text);

// The local paths of a "text/uri-list" or "x-special/gnome-copied-files"
// text: comment lines, an action line ("copy", "cut"), blank lines and every
// URI that is not a local "file:" URI are skipped.
std::vector<std::string> paths_from_uri_text(std::string_view text);

}  // namespace ks_platform_linux::clipboard
