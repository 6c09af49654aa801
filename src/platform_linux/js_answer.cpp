/*
 * Lends the callback a value this function owns; a callback that keeps it must take its own
 * reference.
 */
#include "platform_linux/js_answer.hpp"

#ifdef KS_HAVE_GTK

namespace ks_platform_linux::js {

void give_string(JSCContext* context, const std::string& text,
                 const std::function<void(JSCValue*)>& give) {
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  give(value);
  g_object_unref(value);
}

}  // namespace ks_platform_linux::js
#endif
