#include "app/page_origin.hpp"

#include "app/assets.hpp"

namespace ks_app::page {

bool is_page_uri(std::string_view uri) { return uri.starts_with(kUri); }

bool may_call(std::string_view uri) { return is_page_uri(uri) && !assets::is_frame_page_uri(uri); }

bool may_navigate(std::string_view uri) {
  return is_page_uri(uri) || uri.starts_with("data:") || uri.starts_with("blob:") ||
         uri == "about:blank";
}

}  // namespace ks_app::page
