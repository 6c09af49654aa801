// Discovery of file servers through a browsing tool and the catalogue of them.

#include <algorithm>
#include <cstdio>

#include "core/features.hpp"
#include "core/network.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "core/trim.hpp"

namespace ks_core::network {

namespace {

// Runs a browsing tool per service type and keeps a catalogue of the servers it reports, which
// ends up as rows of the volume list. In browse_loop the tool's output passes through LineFeed,
// which cuts it into lines; parse_dns_sd_browse turns a line into an event and note_browse_in
// enters it in a Shares. Browser threads and readers share that object under its mutex, so
// append_share_rows copies the servers out before it sorts them. The loop starts the tool again
// after each run until it is stopped, the tool is missing or the run limit is reached.
std::string_view kind_of_type(std::string_view type) {
  if (type.find("_afpovertcp._tcp") != std::string_view::npos) return "afp";
  if (type.find("_smb._tcp") != std::string_view::npos) return "smb";
  return {};
}

std::optional<std::uint16_t> parse_port(std::string_view s) {
  // At most five digits keep the sum at 99999 or less, so it cannot overflow.
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  // Catches what the length allows: "70000" has five digits but is no port.
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// Four dot-separated decimal numbers up to 255, nothing else.
bool is_ipv4(std::string_view s) {
  auto parts = text::split_char(s, '.');
  if (parts.size() != 4) return false;
  return std::all_of(parts.begin(), parts.end(), [](std::string_view p) {
    auto v = parse_port(p);
    // The length check refuses "0001", whose value alone would pass.
    return !p.empty() && p.size() <= 3 && v && *v <= 255;
  });
}

void default_diag(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Cuts the tool's output into lines and feeds each event to the catalogue.
class LineFeed {
 public:
  explicit LineFeed(Shares& target) : target_(target) {}

  // A piece may end in the middle of a line; the remainder waits in pending_ for the next piece or
  // for finish.
  void add(std::string_view piece) {
    pending_.append(piece);
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
      note(std::string_view(pending_).substr(start, nl - start));
    }
    // Erased only after the loop, because the offsets and the views handed to note refer to
    // pending_.
    pending_.erase(0, start);
    // A line longer than any the tool prints is junk; drop it.
    if (pending_.size() > (1 << 16)) pending_.clear();
  }

  // The last line, when the output did not end with a newline.
  void finish() {
    if (!pending_.empty()) note(pending_);
    pending_.clear();
  }

 private:
  void note(std::string_view line) {
    // Lines that are no event for a known service type are dropped silently.
    if (auto event = parse_dns_sd_browse(line)) note_browse_in(target_, *event);
  }

  // Not owned: the Shares must outlive the feed.
  Shares& target_;
  std::string pending_;
};

}  // namespace

Shares& shares() {
  static Shares* const all = new Shares();  // lives until exit; threads may still use it
  return *all;
}

std::string bonjour_url(std::string_view kind, std::string_view name) {
  std::string out = kind == "afp" ? "afp://" : "smb://";
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Unsigned, since a UTF-8 byte above 0x7F could be negative as a plain char and would index kHex
  // out of range.
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::optional<std::string> resolved_url(std::string_view kind, std::string_view host,
                                        std::uint16_t port) {
  while (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty() || host.front() == '-' || host.front() == '.') return std::nullopt;
  for (char c : host) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  const bool afp = kind == "afp";
  std::string out = std::string(afp ? "afp://" : "smb://") + std::string(host);
  const std::uint16_t standard = afp ? 548 : 445;
  // Port 0 stands for an unreadable one (see parse_dns_sd_browse) and is left out like the
  // standard port.
  if (port != 0 && port != standard) out += ":" + std::to_string(port);
  return out;
}

std::string unescape_avahi(std::string_view label) {
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != '\\' || i + 1 >= label.size()) {
      out.push_back(label[i]);
      continue;
    }
    auto digit = [&](std::size_t k) {
      return i + k < label.size() && label[i + k] >= '0' && label[i + k] <= '9';
    };
    // Three digits are a decimal byte value, not octal: "My\032NAS" gives "My NAS". A value above
    // 255 falls through and loses only its backslash.
    if (digit(1) && digit(2) && digit(3)) {
      int v = (label[i + 1] - '0') * 100 + (label[i + 2] - '0') * 10 + (label[i + 3] - '0');
      if (v <= 255) {
        out.push_back(static_cast<char>(v));
        i += 3;
        continue;
      }
    }
    out.push_back(label[++i]);
  }
  // Converted only once all bytes are decoded, because one UTF-8 character may be spread over
  // several escapes.
  return text::lossy_utf8(out);
}

std::optional<BrowseEvent> parse_dns_sd_browse(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto f = text::split_char(line, ';');
  if (f.size() < 6) return std::nullopt;
  BrowseEvent event;
  // "-" reports a service gone, "+" one seen and "=" one resolved.
  if (f[0] == "-") {
    event.removed = true;
  } else if (f[0] != "+" && f[0] != "=") {
    return std::nullopt;
  }
  event.kind = std::string(kind_of_type(f[4]));
  if (event.kind.empty()) return std::nullopt;
  event.name = unescape_avahi(f[3]);
  if (text::trim_space(event.name).empty()) return std::nullopt;
  // Interface and protocol, such as "eth0;IPv4": the same server is reported once for each pair it
  // is seen on.
  event.instance = std::string(f[1]) + ";" + std::string(f[2]);
  // Only resolved lines with all nine fields carry host, address and port; other events leave them
  // unset.
  if (f[0] == "=" && f.size() >= 9) {
    event.host = std::string(f[6]);
    event.port = parse_port(f[8]).value_or(0);
    if (f[2] == "IPv4" && is_ipv4(f[7])) event.address = std::string(f[7]);
  }
  return event;
}

void note_browse(const BrowseEvent& event) { note_browse_in(shares(), event); }

// A server is identified by name and kind together, so one machine offering both AFP and SMB has
// two entries. It stays listed until its last instance is removed.
void note_browse_in(Shares& target, const BrowseEvent& event) {
  std::lock_guard lock(target.mutex);
  auto& servers = target.catalog.servers;
  auto key = std::make_pair(event.name, event.kind);
  auto same = [&](const DiscoveredServer& s) {
    return s.name == event.name && s.kind == event.kind;
  };
  if (event.removed) {
    // For an unknown server this creates an empty set, which the branch below erases again at
    // once.
    auto& seen = target.seen[key];
    seen.erase(event.instance);
    if (seen.empty()) {
      target.seen.erase(key);
      // Forgotten with the server, so that a host name may serve again when it comes back.
      target.by_address.erase(key);
      std::erase_if(servers, same);
    }
    return;
  }
  target.seen[key].insert(event.instance);
  auto it = std::find_if(servers.begin(), servers.end(), same);
  // A ".local" host name is reached only where the system resolves mDNS
  // names, so the IPv4 address wins when the tool resolved one; a host name
  // never replaces an address seen before (avahi reports both protocols).
  std::optional<std::string> resolved;
  const bool by_address = !event.address.empty();
  if (by_address) {
    resolved = resolved_url(event.kind, event.address, event.port);
  } else if (!event.host.empty()) {
    resolved = resolved_url(event.kind, event.host, event.port);
  }
  if (it == servers.end()) {
    // Listed from its first sighting under the fallback address; a resolved line replaces that
    // later.
    servers.push_back({event.name, event.kind, bonjour_url(event.kind, event.name)});
    // push_back may have moved the elements, so the iterator is taken afresh.
    it = std::prev(servers.end());
  }
  if (resolved && (by_address || !target.by_address.contains(key))) {
    it->url = *resolved;
    if (by_address) target.by_address.insert(key);
  }
}

// The lock lasts as long as the returned object, and note_browse_in waits meanwhile, so hold it
// briefly.
LockedCatalog catalog() {
  Shares& all = shares();
  return {std::unique_lock(all.mutex), all.catalog};
}

BrowseEnd browse_loop(std::string_view service, const BrowseOptions& options,
                      const std::stop_token& stop) {
  auto diag = options.diag ? options.diag : default_diag;
  Shares& target = options.target ? *options.target : shares();
  for (std::size_t runs = 0;;) {
    LineFeed feed(target);
    // Starts as "missing", so that options without a tool end the loop with ToolMissing.
    ToolRun run = std::unexpected(ToolFailure{true, {}});
    if (options.tool) {
      run = options.tool(
          service, [&](std::string_view piece) { feed.add(piece); }, stop);
    }
    feed.finish();
    // Tested before the errors, so a tool that fails because of the stop is not reported.
    if (stop.stop_requested()) return BrowseEnd::Stopped;
    if (!run && run.error().missing) {
      diag("ks: avahi-browse is not available; network discovery is off");
      return BrowseEnd::ToolMissing;
    }
    // Any other failure is only reported; the tool is tried again after the pause.
    if (!run) diag("ks: " + std::string(service) + " browse: " + run.error().text);
    if (options.max_runs != 0 && ++runs >= options.max_runs) return BrowseEnd::RunsDone;
    if (options.sleep) {
      options.sleep(options.restart);
    } else if (!threads::rest(stop, options.restart)) {
      return BrowseEnd::Stopped;
    }
  }
}

threads::Thread spawn_browser(std::string_view service, BrowseOptions options) {
  // The thread may outlive the caller's text, so it gets a copy.
  std::string type(service);
  // Named before the tool starts, so the name is visible from its first run.
  auto thread = threads::start(kind_of_type(type) == "afp" ? "browse-afp" : "browse-smb",
                               [type, options = std::move(options)](std::stop_token stop) {
                                 browse_loop(type, options, stop);
                               });
  // No thread, no discovery for this type; the rest of the program works.
  return thread ? std::move(*thread) : threads::Thread();
}

std::vector<threads::Thread> spawn_share_browser(const BrowseTool& tool) {
  std::vector<threads::Thread> browsers;
  // With the feature off no thread starts and the list is empty.
  if (!features::network_shares_enabled()) return browsers;
  BrowseOptions options;
  options.tool = tool;
  browsers.push_back(spawn_browser("_smb._tcp", options));
  browsers.push_back(spawn_browser("_afpovertcp._tcp", options));
  return browsers;
}

void append_share_rows(std::vector<space::VolumeChoice>& rows) {
  std::vector<DiscoveredServer> copy;
  {
    auto locked = catalog();
    copy = locked.catalog.servers;
  }
  append_share_rows_from(rows, std::move(copy));
}

void append_share_rows_from(std::vector<space::VolumeChoice>& rows,
                            std::vector<DiscoveredServer> servers) {
  std::vector<std::pair<std::string, DiscoveredServer>> keyed;
  keyed.reserve(servers.size());
  // std::move is only a cast here; the name is read for the key before the pair's constructor
  // empties the server.
  for (auto& s : servers) keyed.emplace_back(text::lower(s.name), std::move(s));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.kind < b.second.kind;
  });
  for (auto& [key, s] : keyed) {
    // Also sees rows added by this loop, so two servers with the same address show once.
    bool known = std::any_of(rows.begin(), rows.end(), [&](const space::VolumeChoice& r) {
      return !r.url.empty() && r.url == s.url;
    });
    if (known) continue;
    space::VolumeChoice row;
    // The kind keeps the AFP and SMB rows of one name apart, as in "srv:smb:NAS".
    row.id = "srv:" + s.kind + ":" + s.name;
    row.label = s.name;
    row.section = "network";
    row.kind = "share";
    row.server = s.name;
    row.url = s.url;
    rows.push_back(std::move(row));
  }
  bool has_connect = std::any_of(rows.begin(), rows.end(),
                                 [](const space::VolumeChoice& r) { return r.id == "go-connect"; });
  // Added even when no server was found, but once only if the rows are filled repeatedly.
  if (!has_connect) {
    space::VolumeChoice row;
    row.id = "go-connect";
    row.label = "Connect to Server…";
    row.section = "network";
    row.kind = "connect";
    rows.push_back(std::move(row));
  }
}

}  // namespace ks_core::network
