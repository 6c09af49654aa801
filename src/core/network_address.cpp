// Typed server addresses and the facts of mounts.
#include <sys/mount.h>

#include <cerrno>

#include "core/files.hpp"
#include "core/gvfs_name.hpp"
#include "core/mount_points.hpp"
#include "core/network.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/trim.hpp"

namespace ks_core::network {

namespace {

constexpr std::string_view kAddressMissing = "Enter a server address";

// A text without "://" comes back whole, so kernel sources such as "//srv/docs" pass through
// unchanged.
std::string_view after_scheme(std::string_view s) {
  auto at = s.find("://");
  return at == std::string_view::npos ? s : s.substr(at + 3);
}

// The host and port of what follows an address's scheme and slashes
// ("bob@srv:4445/docs" -> "srv:4445").
std::string_view host_part(std::string_view rest) {
  rest = rest.substr(0, rest.find('/'));
  // The path is already cut off, so an '@' in a folder name is not taken for the end of a user
  // name. The last '@' counts: "a@b@srv" gives "srv".
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  return rest;
}

// The port of a mounted-from name's host part ("bob@srv:4445/docs" ->
// "4445"), or empty when it names none or something that is not a number.
std::string source_port(std::string_view rest) {
  std::string_view host = host_part(rest);
  const auto colon = host.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view port = text::trim_space(host.substr(colon + 1));
  // Five digits are enough for 65535, the highest port.
  if (port.empty() || port.size() > 5) return {};
  for (char c : port)
    if (c < '0' || c > '9') return {};
  return std::string(port);
}

// The share gvfs mounted as folder `name` of its FUSE folder
// ("smb-share:server=srv,share=docs"), as the facts a kernel mount of it would
// have; nothing for gvfs mounts that are not file shares.
std::optional<MountFacts> gvfs_facts(std::string_view name) {
  const gvfs::MountName m = gvfs::parse_mount_name(name);
  const std::string& type = m.type;
  auto get = [&](std::string_view key) { return m.get(key); };
  // The NFS source below already ends its host with ":/", so the prefix "/export" must lose its
  // own slash to give "srv:/export".
  auto strip = [](std::string p) {
    while (!p.empty() && p.front() == '/') p.erase(0, 1);
    return p;
  };
  // A server on another port than the protocol's own is only reached there:
  // the port stays after the host, as in the address that was connected to.
  auto server = [&](std::string_view key) {
    const std::string port = get("port");
    return port.empty() ? get(key) : get(key) + ":" + port;
  };
  if (type == "smb-share") return MountFacts{"smbfs", "//" + server("server") + "/" + get("share")};
  if (type == "afp-volume") return MountFacts{"afpfs", "//" + server("host") + "/" + get("volume")};
  if (type == "nfs") return MountFacts{"nfs", get("host") + ":/" + strip(get("prefix"))};
  if (type == "dav" || type == "davs") {
    return MountFacts{"webdav", "//" + server("host") + "/" + strip(get("prefix"))};
  }
  return std::nullopt;
}

}  // namespace

model::Expected<std::string> normalize_share_url(std::string_view typed) {
  std::string t(text::trim_space(typed));
  if (t.empty()) return std::unexpected(std::string(kAddressMissing));
  // Adding the default scheme first means the search for "://" below always finds one.
  if (t.find("://") == std::string::npos) t = "smb://" + t;
  auto sep = t.find("://");
  std::string scheme = text::ascii_lower(std::string_view(t).substr(0, sep));
  if (scheme != "smb" && scheme != "afp" && scheme != "nfs") {
    return std::unexpected(std::string("Use an smb, afp, or nfs address"));
  }
  std::string_view rest = text::trim_space(std::string_view(t).substr(sep + 3));
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return std::unexpected(std::string(kAddressMissing));
  auto slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  if (host.empty() || host.front() == ':') return std::unexpected(std::string(kAddressMissing));
  std::string out = scheme + "://" + std::string(host);
  if (slash != std::string_view::npos && slash + 1 < rest.size()) {
    out += "/" + std::string(rest.substr(slash + 1));
  }
  return out;
}

bool names_server_only(std::string_view address) {
  const auto sep = address.find("://");
  if (sep == std::string_view::npos || text::ascii_lower(address.substr(0, sep)) != "smb")
    return false;
  std::string_view rest = address.substr(sep + 3);
  const auto slash = rest.find('/');
  std::string_view host = host_part(rest);
  if (host.empty() || host.front() == ':') return false;
  return slash == std::string_view::npos ||
         rest.find_first_not_of('/', slash) == std::string_view::npos;
}

std::string share_on_server(std::string_view server_address, std::string_view entry_uri) {
  std::string_view rest = after_scheme(entry_uri);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  std::string_view share = rest.substr(slash + 1);
  share = share.substr(0, share.find('/'));
  if (share.empty()) return {};
  while (server_address.ends_with('/')) server_address.remove_suffix(1);
  return std::string(server_address) + "/" + std::string(share);
}

bool is_network_fstype(std::string_view fstype) {
  std::string t = text::ascii_lower(text::trim_space(fstype));
  for (std::string_view n :
       {"smb", "afp", "nfs", "smb3", "cifs", "nfs4", "smbfs", "afpfs", "webdav"}) {
    if (t == n) return true;
  }
  return false;
}

bool is_network_volume(std::string_view fstype, std::optional<bool> local) {
  // Only a definite "not local" decides here; a volume reported as local, or not reported at all,
  // is still judged by its type.
  if (local && !*local) return true;
  return is_network_fstype(fstype);
}

std::string scheme_for(std::string_view fstype) {
  std::string t = text::ascii_lower(text::trim_space(fstype));
  if (t == "afp" || t == "afpfs") return "afp";
  if (t == "nfs" || t == "nfs4") return "nfs";
  if (t == "webdav") return "http";
  return "smb";
}

std::string server_name(std::string_view source) {
  std::string_view s = text::trim_space(source);
  if (s.empty()) return {};
  const bool has_scheme = s.find("://") != std::string_view::npos;
  std::string_view rest = after_scheme(s);
  const bool slashes = rest.starts_with("//");
  if (slashes) rest.remove_prefix(2);
  // A network source has a scheme, leading slashes or the ":/" of NFS. "/dev/sda1" has none of
  // them and gives no server, while "srv:/export" gives "srv".
  if (!has_scheme && !slashes && rest.find(":/") == std::string_view::npos) return {};
  rest = host_part(rest);
  rest = rest.substr(0, rest.find(':'));
  rest = text::trim_space(rest);
  if (rest.find(' ') != std::string_view::npos) return {};
  return std::string(rest);
}

std::string share_url(std::string_view fstype, std::string_view source) {
  std::string server = server_name(source);
  if (server.empty()) return {};
  std::string_view rest = after_scheme(text::trim_space(source));
  if (rest.starts_with("//")) rest.remove_prefix(2);
  std::string share;
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    // Empty pieces are passed over, so "//srv//docs" still yields "docs".
    for (auto piece : text::split_char(rest.substr(slash + 1), '/')) {
      if (!piece.empty()) {
        share = std::string(piece);
        break;
      }
    }
  }
  std::string out = scheme_for(fstype) + "://" + server;
  if (auto port = source_port(rest); !port.empty()) out += ":" + port;
  if (!share.empty()) out += "/" + share;
  return out;
}

std::string unescape_mount(std::string_view field) {
  return text::lossy_utf8(mount_points::unescape(field));
}

// Splits before unescaping, because a space inside a name is written as "\040" in the table and
// must not end the field. A line with fewer than three fields gives nullopt; fields after the
// third are ignored.
std::optional<MountFields> parse_mount_fields(std::string_view line) {
  std::string_view parts[3];
  for (auto& part : parts) {
    auto sp = line.find(' ');
    part = line.substr(0, sp);
    if (part.empty()) return std::nullopt;
    line = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
  }
  return MountFields{unescape_mount(parts[0]), unescape_mount(parts[1]), std::string(parts[2])};
}

std::string c_array_to_string(std::span<const char> array) {
  std::string_view s(array.data(), array.size());
  // An array filled to its end has no NUL; the search then finds nothing and the whole array is
  // taken.
  s = s.substr(0, s.find('\0'));
  return std::string(text::trim_space(text::lossy_utf8(s)));
}

MountFacts probe_mount(std::string_view path) {
  auto table = files::read_small("/proc/mounts", 16 << 20);
  // An unreadable table looks the same to the caller as a path that no mount holds.
  if (!table) return {};
  return probe_mount_in(path, *table);
}

MountFacts probe_mount_in(std::string_view path, std::string_view table) {
  // The mount points parsed below are in lossy UTF-8 too, so both sides of the comparison have the
  // same form.
  const std::string p = text::lossy_utf8(path);
  MountFacts facts;
  std::string winner_point;
  std::size_t best = 0;
  bool found = false;
  while (!table.empty()) {
    auto nl = table.find('\n');
    std::string_view line = table.substr(0, nl);
    table = nl == std::string_view::npos ? std::string_view() : table.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto fields = parse_mount_fields(line);
    if (!fields) continue;
    std::string_view point = fields->mount_point;
    // The root "/" becomes empty here, so it matches any absolute path with length 0 and loses to
    // deeper mounts. The test for a '/' after the prefix keeps "/mnt" from matching "/mnt2/a".
    std::string_view trimmed = point;
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    std::size_t length = 0;
    if (p == point) {
      length = point.size();
    } else if (p.size() > trimmed.size() && p.starts_with(trimmed) && p[trimmed.size()] == '/') {
      length = trimmed.size();
    } else {
      continue;
    }
    // With equal lengths the later line wins, since a later mount on the same folder covers the
    // earlier one.
    if (!found || length >= best) {
      found = true;
      best = length;
      facts = {fields->fstype, fields->source};
      winner_point = std::string(trimmed);
    }
  }
  // Below the gvfs folder the first path component names the real share, so
  // ".../gvfs/smb-share:server=srv,share=docs/a" reports "smbfs" and "//srv/docs". The folder
  // itself, and mounts that gvfs_facts does not know, keep the FUSE facts.
  if (found && facts.fstype == "fuse.gvfsd-fuse" && p.size() > winner_point.size() + 1) {
    std::string_view below = std::string_view(p).substr(winner_point.size() + 1);
    if (auto share = gvfs_facts(below.substr(0, below.find('/')))) facts = *share;
  }
  return facts;
}

model::Expected<void> unmount_path(std::string_view path) {
  // c_str() would end at the NUL, and a different, shorter path would be unmounted.
  if (path.find('\0') != std::string_view::npos) return std::unexpected("bad path");
  // Without flags this is a plain unmount, which fails with EBUSY while the volume is in use.
  if (::umount2(std::string(path).c_str(), 0) != 0) {
    return std::unexpected(model::os_error_text(errno));
  }
  return {};
}

}  // namespace ks_core::network
