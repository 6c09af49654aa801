// The command line under the panels: the folder a typed `cd` opens, and any
// other line run by the system shell in the active panel's folder. Nothing
// here keeps state; both functions may be called from any thread.
#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/model.hpp"

namespace ks_core::shell {

// Each of standard output and standard error is kept up to this many bytes;
// past it the shell's end of that pipe is closed (a writer that goes on gets
// SIGPIPE), so a command that writes without end cannot exhaust memory.
inline constexpr std::size_t CAPTURE_LIMIT = 4u << 20;
// The answer is cut to this many bytes and marked as truncated.
inline constexpr std::size_t ANSWER_LIMIT = 64000;

// The folder a `cd` argument names: "" and "~" give HOME, "~/x" gives x inside
// HOME, an absolute path itself, anything else the current folder joined with
// it (not normalised). HOME unset stands for the current folder. Never fails.
std::string resolve_cd(std::string_view current, std::string_view argument);

// Runs the trimmed line as "/bin/sh" "-c" line with `folder` as working
// folder, standard input empty, and answers standard output followed by
// standard error (lossy UTF-8, at most ANSWER_LIMIT bytes plus the truncation
// line). Blocks until the shell ends; its exit status is not looked at. Fails
// only when the shell cannot be started (for example a missing folder). A
// stop request returns at once with what was read, leaving the command to
// run on with its pipes closed.
model::Result<std::string> run_shell(const std::string& folder, std::string_view command_line,
                                     const std::stop_token& stop = {});

}  // namespace ks_core::shell
