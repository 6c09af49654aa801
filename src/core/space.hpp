// Rows of the drive and places list and the small path helpers around them:
// the free and total space of the file system holding a path, the label of
// the volume holding a folder, the "~" form of a path, the home folder and
// its label, the boot volume's name, the user's Desktop, Documents and
// Downloads folders, and the folder a drive-list row id opens.
//
// Volumes the user mounts are taken from the system's mount table (the
// entries a file chooser would show, read through `platform::MountTable`,
// plus the shares gvfs mounts under its FUSE folder); a volume's row id is its
// mount folder's name.
//
// Nothing here fails except `volume_root`: unknown values are 0 or empty.
// Apart from the boot-volume name, computed once, every call reads the file
// system and the environment afresh. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jsontext.hpp"
#include "core/model.hpp"
#include "core/platform.hpp"

namespace ks_core::network {
struct DiscoveredServer;
}

namespace ks_core::space {

// One row of the drive and places list. Serialised with exactly these keys in
// this order; the page relies on the names.
struct VolumeChoice {
  std::string id;     // "home", "desktop", ..., "local", a volume id, "srv:kind:name", "go-connect"
  std::string label;  // the name shown
  bool separator = false;
  std::string section;  // "place", "volume", "network"; empty for the separator
  std::string path;     // lossy text of the folder; empty for separator, servers, "go-connect"
  std::uint64_t free = 0;
  std::uint64_t total = 0;
  bool removable = false;
  std::string kind;  // "place", "internal", "external", "network", "share", "connect"
  std::string server;
  std::string url;

  bool operator==(const VolumeChoice&) const = default;
};

jsontext::Json to_json(const VolumeChoice& row);
// A JSON array of rows in list order, compact.
std::string choices_json(const std::vector<VolumeChoice>& rows);

// A row with the space figures of `path` (0 when unknown), empty server/url.
VolumeChoice choice(std::string id, std::string label, std::string section, std::string_view path,
                    std::string kind, bool removable);
VolumeChoice separator_row();

// (free bytes, total bytes) of the file system holding `path`.
std::optional<std::pair<std::uint64_t, std::uint64_t>> volume_space(std::string_view path);
// The products behind volume_space, saturating at 2^64-1.
std::pair<std::uint64_t, std::uint64_t> space_figures(std::uint64_t avail_blocks,
                                                      std::uint64_t blocks,
                                                      std::uint64_t fragment_size);

// "~" for $HOME itself, "~/rest" inside it, otherwise the path as text.
std::string display_path(std::string_view path);

// $HOME when it names an existing folder other than the root.
std::optional<std::string> home_dir();
// "Home (~user)" or "Home (~)".
std::string home_label();
// $HOME when it names an existing folder, else "/".
std::string starting_folder();

// The user's special folders. Their paths come from the XDG user-dirs file
// ($XDG_CONFIG_HOME/user-dirs.dirs, read on every call) and default to the
// folder of that English name inside `home`.
enum class UserDir : std::uint8_t { Desktop, Documents, Downloads };
std::string user_dir(UserDir which, std::string_view home);
// "Desktop", "Documents", "Downloads": the row labels and ids' words.
std::string_view user_dir_word(UserDir which);

// A volume the user mounted: its row id, label and mount folder (bytes).
struct MountedVolume {
  std::string id;
  std::string label;
  std::string path;
  bool operator==(const MountedVolume&) const = default;
};

// Makes `table` the mount table every call below reads; the shell installs
// the system's at start-up. Without one there are no mount-table volumes and
// the boot volume is "File System".
void set_mount_table(std::shared_ptr<platform::MountTable> table);

// Shown volumes from the mount table and the gvfs FUSE folder, sorted by id
// bytes, ids made unique (" (2)", " (3)" for repeats). The root file system
// is never among them.
std::vector<MountedVolume> mounted_volumes();
// Sorted by id, repeated ids numbered in path order.
std::vector<MountedVolume> with_unique_ids(std::vector<MountedVolume> volumes);

// The volume name shown above a panel.
std::string volume_label(std::string_view path);
std::string volume_label_with(std::string_view path, const std::vector<MountedVolume>& volumes);

// The folder that opening the drive-list row `id` shows.
model::Result<std::string> volume_root(std::string_view id);
model::Result<std::string> volume_root_with(std::string_view id,
                                            const std::vector<MountedVolume>& volumes);
// The mount folder of the volume row `id`, when it is one and a folder.
std::optional<std::string> volume_folder(std::string_view id,
                                         const std::vector<MountedVolume>& volumes);

// Not empty, no '/' or '\', not beginning with '.'.
bool volume_id_ok(std::string_view name);

// The root file system's label, computed once per process.
const std::string& boot_volume_name();
// The mount table's label of the volume holding "/", else "File System".
std::string read_boot_volume_name();

// The drive and places list: four places, a separator, the boot volume, the
// mounted volumes (mounted network shares last) and, with network shares on,
// the found servers and the connect entry.
std::vector<VolumeChoice> list_volumes();
// The list the `volumes` command answers: with network shares on, a mounted
// volume is also a network share when `volume_is_local` says it is not local.
using LocalProbe = std::function<std::optional<bool>(const std::string& folder)>;
std::vector<VolumeChoice> list_volumes(const LocalProbe& volume_is_local);

// The same list from the given volumes, network switch, mount-table text
// (what /proc/mounts holds) and found servers.
std::vector<VolumeChoice> list_volumes_with(const std::vector<MountedVolume>& volumes,
                                            bool network_shares, std::string_view mount_table,
                                            const std::vector<network::DiscoveredServer>& servers,
                                            const LocalProbe& volume_is_local = {});

}  // namespace ks_core::space
