/*
 * Answers a request path with an unpacked asset, its MIME type and its content policy. `key_for`
 * gives each path one spelling, which `serve` looks up in the table and `policy_for` compares with
 * the frame page, so both agree on which page is meant.
 */
#include "app/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

#include "core/text.hpp"

namespace ks_app::assets {

// Decoding comes first, so an encoded slash is trimmed like a plain one. One slash is dropped at
// each end: "/docs/" gives "/docs", and "/" gives "/index.html".
std::string key_for(std::string_view path) {
  std::string decoded = ks_core::text::percent_decode(path);
  std::string_view p = decoded;
  if (p.ends_with('/')) p.remove_suffix(1);
  if (p.starts_with('/')) p.remove_prefix(1);
  if (p.empty()) p = "index.html";
  return "/" + std::string(p);
}

std::optional<File> serve(std::string_view request_path) {
  const std::string key = key_for(request_path);
  auto files = table();
  // The binary search needs the table sorted by path in `strcmp` order; an entry out of place
  // could be missed.
  auto it = std::lower_bound(
      files.begin(), files.end(), key,
      [](const Asset& a, const std::string& k) { return std::strcmp(a.path, k.c_str()) < 0; });
  if (it == files.end() || key != it->path) return std::nullopt;
  File out;
  out.mime = it->mime;
  out.policy = policy_for(key);
  out.bytes.resize(it->size);
  // Goes in as the buffer's capacity and comes back as the bytes written, so a result shorter than
  // recorded is refused too.
  size_t size = it->size;
  if (it->size > 0) {
    auto rc = BrotliDecoderDecompress(it->packed_size, it->data, &size,
                                      reinterpret_cast<uint8_t*>(out.bytes.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != it->size) return std::nullopt;
  }
  return out;
}

std::string_view policy_for(std::string_view key) { return key == kFramePage ? kFrameCsp : kCsp; }

bool is_frame_page_uri(std::string_view uri) {
  constexpr std::string_view origin = "app://localhost";
  if (!uri.starts_with(origin)) return false;
  std::string_view path = uri.substr(origin.size());
  // Query and fragment are cut before decoding, so an encoded "?" stays part of the path.
  path = path.substr(0, path.find_first_of("?#"));
  return key_for(path) == kFramePage;
}

std::string content_type_header(std::string_view mime) {
  if (mime.starts_with("text/") || mime == "application/json" || mime == "image/svg+xml") {
    return std::string(mime) + "; charset=utf-8";
  }
  return std::string(mime);
}

}  // namespace ks_app::assets
