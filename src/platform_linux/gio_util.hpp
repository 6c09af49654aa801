// Small owners for GLib values used across the platform layer, so every
// early return frees what it took.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

namespace ks_platform_linux::gio {

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
struct ObjectDeleter {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
struct ErrorDeleter {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};

using Chars = std::unique_ptr<char, GFreeDeleter>;
template <typename T>
using Object = std::unique_ptr<T, ObjectDeleter>;
using Error = std::unique_ptr<GError, ErrorDeleter>;

// Collects a GError through `&out` and hands it to an Error owner.
class ErrorSlot {
 public:
  ~ErrorSlot() {
    if (error_) g_error_free(error_);
  }
  GError** out() { return &error_; }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  std::string message() const { return error_ ? error_->message : ""; }

 private:
  GError* error_ = nullptr;
};

// "file://" URI of a path's raw bytes; empty when the path is not absolute.
std::string file_uri(const std::string& path);

// The path of a "file:" URI whose host is empty or "localhost" (raw bytes,
// percent-escapes decoded); nothing for any other URI.
std::optional<std::string> path_from_file_uri(const std::string& uri);

}  // namespace ks_platform_linux::gio
