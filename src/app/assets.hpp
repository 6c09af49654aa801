// The front end's files, packed into the program at build time (embedgen)
// and served on app://localhost/. Lookup and decompression are safe from any
// thread; the table is constant data.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ks_app::assets {

struct Asset {
  const char* path;  // "/index.html", "/assets/...", sorted
  const char* mime;  // bare MIME type
  const unsigned char* data;
  std::size_t packed_size;
  std::size_t size;
};

std::span<const Asset> table();

struct File {
  std::string mime;
  std::string bytes;
  std::string_view policy;  // the content-security policy to send with it
};

// The table key for a request path: percent-decoded, one trailing "/" and the
// leading "/" dropped, the empty path meaning "index.html".
std::string key_for(std::string_view request_path);

// The file for a request path, decompressed; nothing when there is none or it
// fails to decompress.
std::optional<File> serve(std::string_view request_path);

// The content-security policy sent with every page file.
inline constexpr std::string_view kCsp =
    "default-src 'self'; connect-src 'self' ks:; img-src 'self' data: blob:; "
    "frame-src 'self' data: blob:; style-src 'self' 'unsafe-inline'";

// The viewer's PDF frame page. It runs sandboxed, with an opaque origin in
// which 'self' matches nothing, so its policy names the embedded files'
// origin for its scripts and style sheet. Its one worker, the PDF parser, is
// made from a blob the frame itself holds; it may connect to nothing, and
// load no frame or font file. The policy sandboxes the page itself as well,
// so it never runs with the page's origin, however it is loaded.
inline constexpr std::string_view kFramePage = "/pdf.html";
inline constexpr std::string_view kFrameCsp =
    "default-src 'none'; script-src app://localhost; style-src app://localhost 'unsafe-inline'; "
    "img-src data: blob:; worker-src blob:; sandbox allow-scripts";

// The policy for the file at a table key.
std::string_view policy_for(std::string_view key);

// Whether an app://localhost address names the PDF frame's page, whatever
// its spelling (query, fragment, trailing "/", percent-encoding). That page
// never gets the command bridge or row windows, even as the top document.
bool is_frame_page_uri(std::string_view uri);

// "text/html; charset=utf-8" for text types, the bare type otherwise.
std::string content_type_header(std::string_view mime);

}  // namespace ks_app::assets
