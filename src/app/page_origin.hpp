// Which addresses are the embedded page, and what a view showing one may do.
// The window, its message bridge and its row scheme all decide by these, so
// that they agree on who may speak to the back end. Pure; any thread.
#pragma once

#include <string_view>

namespace ks_app::page {

// The page's own address; every embedded file lies below it.
inline constexpr std::string_view kUri = "app://localhost/";

// An address of the embedded files.
bool is_page_uri(std::string_view uri);

// Whether a view at `uri` may call commands and fetch row windows: it shows
// an embedded page other than the PDF frame's. An empty address (a view that
// shows nothing yet) may not.
bool may_call(std::string_view uri);

// Whether the view may go to `uri`: the page itself, and the data and blob
// frames its viewer shows.
bool may_navigate(std::string_view uri);

}  // namespace ks_app::page
