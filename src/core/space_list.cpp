// The drive and places list.
#include <sys/stat.h>

#include <algorithm>

#include "core/features.hpp"
#include "core/files.hpp"
#include "core/network.hpp"
#include "core/space.hpp"

namespace ks_core::space {

// An empty probe means that nobody is asked whether a volume is local, so network volumes are
// recognised without that answer.
std::vector<VolumeChoice> list_volumes() { return list_volumes(LocalProbe{}); }

std::vector<VolumeChoice> list_volumes(const LocalProbe& volume_is_local) {
  std::vector<network::DiscoveredServer> servers;
  const bool on = features::network_shares_enabled();
  if (on) {
    // The servers are copied inside this block so that `locked` is gone before the mount folders
    // are probed below, which can be slow.
    auto locked = network::catalog();
    servers = locked.catalog.servers;
  }
  // An unreadable mount list becomes empty text; the rows are still built.
  auto table = files::read_small("/proc/mounts", 16 << 20).value_or("");
  return list_volumes_with(mounted_volumes(), on, table, servers, volume_is_local);
}

std::vector<VolumeChoice> list_volumes_with(const std::vector<MountedVolume>& volumes,
                                            bool network_shares, std::string_view mount_table,
                                            const std::vector<network::DiscoveredServer>& servers,
                                            const LocalProbe& volume_is_local) {
  std::vector<VolumeChoice> rows;
  const std::string home = home_dir().value_or("/");
  rows.push_back(choice("home", home_label(), "place", home, "place", false));
  for (UserDir which : {UserDir::Desktop, UserDir::Documents, UserDir::Downloads}) {
    std::string word(user_dir_word(which));
    std::string id = word;
    // Setting bit 0x20 turns an ASCII capital into its small letter ('D' 0x44 to 'd' 0x64), which
    // is enough for these fixed words. The ids must stay the ones `volume_root_with` compares
    // with.
    std::transform(id.begin(), id.end(), id.begin(), [](char c) { return c | 0x20; });
    rows.push_back(choice(id, word, "place", user_dir(which, home), "place", false));
  }
  rows.push_back(separator_row());
  rows.push_back(
      choice("local", boot_volume_name(), "volume", starting_folder(), "internal", false));

  // Pointers into `volumes`, which outlives them here. Entries whose id couldn't be opened again
  // or whose folder is gone are left out.
  std::vector<const MountedVolume*> kept;
  for (const auto& v : volumes) {
    struct stat st {};
    if (!volume_id_ok(v.id) || v.path.find('\0') != std::string::npos ||
        ::stat(v.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      continue;
    }
    kept.push_back(&v);
  }
  std::stable_sort(kept.begin(), kept.end(), [](auto* a, auto* b) { return a->id < b->id; });

  // Mounted shares are held back so that they follow the other volumes whatever their ids are.
  std::vector<VolumeChoice> shares;
  for (const MountedVolume* v : kept) {
    auto facts = network::probe_mount_in(v->path, mount_table);
    // Stays empty without a probe, which is different from an answer of "not local".
    std::optional<bool> local;
    if (volume_is_local) local = volume_is_local(v->path);
    if (network_shares && network::is_network_volume(facts.fstype, local)) {
      auto row = choice(v->id, v->label, "network", v->path, "network", true);
      row.server = network::server_name(facts.source);
      row.url = network::share_url(facts.fstype, facts.source);
      shares.push_back(std::move(row));
    } else {
      rows.push_back(choice(v->id, v->label, "volume", v->path, "external", true));
    }
  }
  for (auto& row : shares) rows.push_back(std::move(row));
  // Runs last, so it receives the finished rows, mounted shares included.
  if (network_shares) network::append_share_rows_from(rows, servers);
  return rows;
}

}  // namespace ks_core::space
