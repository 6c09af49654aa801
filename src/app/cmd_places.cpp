// The drive and places list, the features switch, connecting to, following,
// cancelling and ejecting network shares, and the one-time probe of the
// user folders for the access wizard. None of these touches the workspace.
#include <dirent.h>

#include "app/cmd_env.hpp"
#include "core/paths.hpp"
#include "core/workspace.hpp"

namespace ks_app {

namespace {

using args::Args;
namespace network = ks_core::network;
namespace space = ks_core::space;

constexpr std::string_view kDisabled = "Network shares are disabled";
constexpr std::string_view kNotNetwork = "Not a network volume";
// gvfs's AFP backend speaks only the old unencrypted login and is missing on
// most systems; refusing the address up front gives one clear answer instead
// of whatever the backend (or its absence) would say after a wait.
constexpr std::string_view kNoAfp =
    "AFP shares cannot be mounted on this system; use an smb address";

std::unexpected<std::string> refuse(std::string_view text) {
  return std::unexpected(std::string(text));
}

// The folder behind an ejectable row id, checked as opening a row checks it:
// the separator, the connect entry, found servers and ids that could name a
// path ("..", "a/b") are refused before the file system is looked at.
std::optional<std::string> share_folder(Desktop& desktop, std::string_view id) {
  if (id.empty() || id == "go-connect" || id.starts_with("srv:")) return std::nullopt;
  if (!space::volume_id_ok(id) || id.find('\0') != std::string_view::npos) return std::nullopt;
  return space::volume_folder(id, desktop.mounted_volumes());
}

std::optional<std::string_view> place_word(std::string_view which) {
  if (which == "desktop") return "Desktop";
  if (which == "documents") return "Documents";
  if (which == "downloads") return "Downloads";
  return std::nullopt;
}

}  // namespace

void register_places_cmds(Dispatcher& d, std::shared_ptr<CmdEnv> env) {
  d.on("volumes", [env](const Args&) -> WorkResult {
    Value rows = Value::array();
    for (const auto& row : env->desktop->volumes()) rows.push_back(space::to_json(row));
    return rows;
  });

  d.on("features", [env](const Args&) -> WorkResult {
    Value v = Value::object();
    v["network_shares"] = env->network_shares;
    return v;
  });

  d.on("network_connect", [env](const Args& a) -> WorkResult {
    if (!env->network_shares) return refuse(kDisabled);
    auto url = network::normalize_share_url(a.str("url"));
    if (!url) return std::unexpected(url.error());
    if (url->starts_with("afp://")) return refuse(kNoAfp);
    auto& board = network::mount_jobs();
    const std::uint64_t id = board.begin();
    if (auto started = env->desktop->start_mount(id, *url); !started) {
      board.fail(id, started.error());
    }
    Value v = Value::object();
    v["id"] = id;
    return v;
  });

  d.on("network_poll", [env](const Args& a) -> WorkResult {
    if (!env->network_shares) return network::to_json(network::MountStatus{"cancelled", "", ""});
    return network::to_json(network::mount_jobs().poll(a.u64("id")));
  });

  d.on("network_cancel", [env](const Args& a) -> WorkResult {
    if (!env->network_shares) return nullptr;
    const std::uint64_t id = a.u64("id");
    env->desktop->cancel_mount(id);
    network::mount_jobs().cancel(id);
    return nullptr;
  });

  d.on("network_eject", [env](const Args& a) -> WorkResult {
    if (!env->network_shares) return refuse(kDisabled);
    auto folder = share_folder(*env->desktop, a.str("id"));
    if (!folder) return refuse(kNotNetwork);
    const auto facts = env->desktop->probe_mount(*folder);
    if (!network::is_network_volume(facts.fstype, env->desktop->volume_is_local(*folder)))
      return refuse(kNotNetwork);
    if (auto ejected = env->desktop->unmount(*folder); !ejected) {
      return std::unexpected(ejected.error());
    }
    return nullptr;
  });

  // Opening the folder happens on a thread of its own: a folder on a hung
  // share must not stop the window.
  d.on_async("request_place", [env](const Args& a, Done done) {
    auto word = place_word(a.str("which"));
    if (!word) return done(Reply{false, "Unknown folder"});
    std::string base = env->home.empty() ? ks_core::workspace::starting_folder() : env->home;
    std::string folder = ks_core::paths::join(base, *word);
    auto answer = std::make_shared<Done>(std::move(done));
    auto started =
        env->errands.start("ks-place", [folder = std::move(folder), answer](std::stop_token) {
          DIR* dir = ::opendir(folder.c_str());
          if (dir != nullptr) ::closedir(dir);
          (*answer)(Reply{true, dir != nullptr ? "true" : "false"});
        });
    if (!started) (*answer)(Reply{false, started.error().text});
  });
}

}  // namespace ks_app
