// The directory watcher's change notifications on Linux: one inotify
// instance, one non-recursive watch per folder, read without blocking; the
// watcher waits between passes in poll() on it and on an eventfd that other
// threads write to wake it. The source is owned and used by the watcher
// thread alone, except `wake`.
#pragma once

#include <memory>

#include "core/model.hpp"
#include "core/watch.hpp"

namespace ks_platform_linux::inotify {

// A new inotify instance behind the watcher's seam; `Io` with the system's
// text when the kernel refuses one (for instance, too many instances).
ks_core::model::Result<std::unique_ptr<ks_core::watch::ChangeSource>> open_source();

}  // namespace ks_platform_linux::inotify
