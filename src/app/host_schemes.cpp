// The window's two private schemes on WebKit: each request's facts go to
// the answers of schemes.hpp, and the answer back to the web view as it
// stands.
#include <utility>

#include "app/host_gtk.hpp"
#include "app/schemes.hpp"

namespace ks_app {

namespace {

// The body is moved to the heap and owned by the GBytes, whose free function deletes it with the
// last reference. WebKit can thus go on reading the stream after this function has returned,
// without a second copy of the data.
void finish(WebKitURISchemeRequest* request, schemes::Answer a) {
  auto* owned = new std::string(std::move(a.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(a.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, a.mime.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : a.headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  // The response takes ownership of the headers here, so they are not released below with the
  // other objects.
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A request from another view is still finished, with an empty path and from_view false, so
// app_file decides the reply.
void app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* host = static_cast<GtkHost*>(data);
  const bool from_view = webkit_uri_scheme_request_get_web_view(request) == host->view();
  const char* path = from_view ? webkit_uri_scheme_request_get_path(request) : nullptr;
  finish(request, schemes::app_file(from_view, path ? path : ""));
}

void ks_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* host = static_cast<GtkHost*>(data);
  const bool from_view = webkit_uri_scheme_request_get_web_view(request) == host->view();
  const char* view_uri = webkit_web_view_get_uri(host->view());
  // An absent Origin header stays distinct from an empty one.
  std::optional<std::string_view> origin;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* o = soup_message_headers_get_one(h, "Origin")) origin = o;
  }
  const bool allowed = schemes::rows_allowed(from_view, view_uri ? view_uri : "", origin);
  App* app = host->app();
  // The app is null until attach is called, and rows are refused until then. The full URI is
  // passed because the range sits in its query, as in "?from=0&to=50".
  rows::Response r = allowed && app ? app->serve_rows(webkit_uri_scheme_request_get_uri(request))
                                    : schemes::rows_refused();
  finish(request, schemes::from_rows(std::move(r)));
}

}  // namespace

// Both handlers keep the host's address and ask for its view on each request, so the view may be
// created after registration, but the host must outlive the requests.
void register_schemes(WebKitWebContext* context, GtkHost& host) {
  webkit_web_context_register_uri_scheme(context, "app", app_scheme, &host, nullptr);
  webkit_web_context_register_uri_scheme(context, "ks", ks_scheme, &host, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_secure(security, "ks");
}

}  // namespace ks_app
