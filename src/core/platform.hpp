// The narrow platform interfaces of the core. The Linux implementations live
// in ks_platform_linux; tests use fakes. Implementations must be safe to call
// from any thread that holds whatever lock its caller documents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/model.hpp"

namespace ks_core::platform {

using model::CoreError;
using model::DirBatch;
using model::Result;
using model::Status;

// Where a chain of links ends: at a folder, or at anything else (a file, a
// device, a FIFO...).
enum class LinkTarget : std::uint8_t { Folder, NotFolder };

class DirectorySource {
 public:
  virtual ~DirectorySource() = default;
  // Every item of `folder` except "." and ".."; links are reported as links
  // (kind 2) with their own size. Failure to open or read goes through io_err.
  virtual Result<DirBatch> read(const std::string& folder) = 0;
  // Follows the chain of links at `path` (at most 32 steps) and tells what
  // its final target is; a broken link or a failing step is an error.
  virtual Result<LinkTarget> link_target(const std::string& path) = 0;
};

class Trash {
 public:
  virtual ~Trash() = default;
  // Moves the item to the Trash; answers the item's new location.
  virtual Result<std::string> trash(const std::string& path) = 0;
  // Moves the item at `path` to the Trash as though it were at `shown` (its
  // place to be put back to, and its name there): an old item that a
  // replace already moved aside under a hidden name.
  virtual Result<std::string> trash_as(const std::string& path, const std::string& shown) {
    (void)shown;
    return trash(path);
  }
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens the item with its default application.
  virtual Status open(const std::string& path) = 0;
};

// The system's table of mounted file systems, as the desktop shows it.
class MountTable {
 public:
  struct Mount {
    std::string folder;  // the mount folder (bytes)
    std::string name;    // the name the system gives the volume; empty when none
  };
  virtual ~MountTable() = default;
  // The mounts a file chooser would show, in the system's order.
  virtual std::vector<Mount> shown_mounts() = 0;
  // The label of the volume "/" is mounted from; empty when it has none.
  virtual std::string root_label() = 0;
};

}  // namespace ks_core::platform
