// A command's answer as the page's script receives it: a string value made in
// the script context the message came from.
//
// Main thread only.
#pragma once

#ifdef KS_HAVE_GTK
#include <jsc/jsc.h>

#include <functional>
#include <string>

namespace ks_platform_linux::js {

// Makes `text` a string value of `context` and hands it to `give` (which
// passes it on to WebKit's reply, which keeps a copy of its own); the value
// is let go of as soon as `give` returns, so one that is not kept goes
// away at once. A value never let go of would keep its text in the script
// engine's heap for as long as the window runs, one for every answer.
void give_string(JSCContext* context, const std::string& text,
                 const std::function<void(JSCValue*)>& give);

}  // namespace ks_platform_linux::js
#endif
