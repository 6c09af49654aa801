#include "app/shell.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/paths.hpp"

#ifndef KS_COMMIT
#define KS_COMMIT "0000000"
#endif

namespace ks_app {

std::optional<std::optional<std::string>> test_folder_pick() {
  const char* hook = std::getenv("TARVELO_TEST_PICK_FOLDER");
  if (!hook) return std::nullopt;
  if (!*hook) return std::optional<std::string>{};  // empty: the dialog was cancelled
  return std::optional<std::string>{hook};
}

void HostPort::choose_folder(std::string, std::function<void(std::optional<std::string>)> done) {
  done(test_folder_pick().value_or(std::nullopt));
}

std::expected<void, std::string> HostPort::open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "Could not open " + uri;
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

Shell::Shell(SettingsPaths paths, HostPort& host) : paths_(std::move(paths)), host_(host) {}

std::uint16_t Shell::scale() {
  std::lock_guard lock(scale_mu_);
  return scale_;
}

void Shell::set_scale_initial(std::uint16_t size) {
  std::lock_guard lock(scale_mu_);
  scale_ = size;
}

void Shell::apply_scale(std::uint16_t size) {
  {
    std::lock_guard lock(scale_mu_);
    scale_ = size;
  }
  if (!save_text(paths_.scale, std::to_string(size))) {
    std::fputs("ks-app: could not save interface size\n", stderr);
  }
  for (auto s : ui_scale::kSizes) host_.set_checked("ui-" + std::to_string(s), s == size);
  host_.emit("ui-scale", json_text(Value(std::to_string(size))));
}

bool Shell::bold() {
  std::lock_guard lock(bold_mu_);
  return bold_;
}

void Shell::set_bold_initial(bool on) {
  std::lock_guard lock(bold_mu_);
  bold_ = on;
}

void Shell::apply_bold(bool on) {
  {
    std::lock_guard lock(bold_mu_);
    bold_ = on;
  }
  if (!save_text(paths_.bold, on ? "1" : "0"))
    std::fputs("ks-app: could not save bold folders\n", stderr);
  host_.set_checked("bold-folders", on);
  host_.emit("bold-folders", on ? "true" : "false");
}

void Shell::handle_menu(std::string_view id) {
  if (id == "ui-larger" || id == "ui-smaller" || id == "ui-reset") {
    host_.emit("menu-command", json_text(Value(std::string(id))));
    return;
  }
  if (id.starts_with("ui-")) {
    if (auto size = ui_scale::parse(id.substr(3))) apply_scale(*size);
    return;
  }
  if (id == "bold-folders") {
    apply_bold(!bold());
    return;
  }
  if (id == "menu-layout-hybrid") {
    host_.set_checked("menu-layout-hybrid", true);
    return;
  }
  if (id == "menu-layout-tc" || id == "menu-layout-mac") return;
  if (id == "check-updates") {
    std::fputs("ks-app: updates come from the system's package manager\n", stderr);
    return;
  }
  if (auto address = link_address(id)) {
    (void)host_.open_uri(*address);
    return;
  }
  host_.emit("menu-command", json_text(Value(std::string(id))));
}

void Shell::hold_tabs(std::optional<tabs_file::TabDump> dump) {
  std::lock_guard lock(pending_mu_);
  pending_ = std::move(dump);
}

std::optional<tabs_file::TabDump> Shell::take_pending() {
  std::lock_guard lock(pending_mu_);
  auto out = std::move(pending_);
  pending_.reset();
  return out;
}

bool Shell::tabs_held() {
  std::lock_guard lock(pending_mu_);
  return pending_.has_value();
}

void Shell::persist_tabs(const std::function<std::optional<tabs_file::TabDump>()>& dump) {
  if (tabs_held()) return;
  auto d = dump();
  if (!d) return;
  if (!tabs_file::write_tabs(paths_.tabs, *d)) std::fputs("ks-app: could not save tabs\n", stderr);
}

void Shell::handle_opened(const std::vector<std::string>& urls) {
  auto folder = services::folder_of(urls);
  if (!folder) return;
  opened_.store(std::move(*folder));
  host_.emit("opened-folder", "null");
  host_.present();
}

std::vector<std::string> Shell::clip() {
  std::lock_guard lock(clip_mu_);
  return clip_;
}

void Shell::set_clip(std::vector<std::string> paths) {
  std::lock_guard lock(clip_mu_);
  clip_ = std::move(paths);
}

std::optional<std::string> link_address(std::string_view id) {
  if (id == "documentation") return std::string(KS_LINK_DOCS);
  if (id == "send-feedback") return std::string(KS_LINK_FEEDBACK);
  if (id == "more-apps") return std::string(KS_LINK_MAKER);
  return std::nullopt;
}

void wire_shell(Dispatcher& d, Shell& shell) {
  using args::Args;
  d.on("interface_scale",
       [&shell](const Args&) -> WorkResult { return std::to_string(shell.scale()); });
  d.on("set_interface_scale", [&shell](const Args& a) -> WorkResult {
    auto size = ui_scale::next(shell.scale(), a.str("action"));
    if (!size) return std::unexpected(std::string("NotFound"));
    shell.apply_scale(*size);
    return std::to_string(*size);
  });
  d.on("bold_folders", [&shell](const Args&) -> WorkResult { return shell.bold(); });
  d.on("set_bold_folders", [&shell](const Args& a) -> WorkResult {
    shell.apply_bold(a.flag("on"));
    return a.flag("on");
  });
  d.on("take_opened_folder", [&shell](const Args&) -> WorkResult {
    auto folder = shell.opened().take();
    if (!folder) return nullptr;
    return *folder;
  });
  d.on("access_wizard_needed",
       [&shell](const Args&) -> WorkResult { return wizard_needed(shell.paths().wizard); });
  d.on("drag_out_native", [](const Args&) -> WorkResult { return true; });
  d.on("quit_app", [&shell](const Args&) -> WorkResult {
    shell.host().quit();
    return nullptr;
  });
  d.on("check_for_updates", [](const Args&) -> WorkResult {
    std::fputs("ks-app: updates come from the system's package manager\n", stderr);
    return nullptr;
  });
  d.on("about", [](const Args&) -> WorkResult {
    Value v = Value::object();
    v["commit"] = KS_COMMIT;
    v["version"] = KS_VERSION;
    return v;
  });
  d.on("open_link", [&shell](const Args& a) -> WorkResult {
    auto address = link_address(a.str("id"));
    if (!address) return std::unexpected("no link for " + a.str("id"));
    if (auto r = shell.host().open_uri(*address); !r) return std::unexpected(r.error());
    return nullptr;
  });
  // No privacy gate on Linux: nothing to open.
  d.on("open_privacy_settings", [](const Args&) -> WorkResult { return nullptr; });
  d.on("full_disk_access", [](const Args&) -> WorkResult {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return false;
    DIR* dir = ::opendir(home);
    if (!dir) return false;
    ::closedir(dir);
    return true;
  });
  d.on("reveal_app", [&shell](const Args&) -> WorkResult {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::unexpected(std::string("Cannot find the running program"));
    std::string exe(buf, static_cast<std::size_t>(n));
    auto folder = ks_core::paths::parent(exe).value_or("/");
    GFile* file = g_file_new_for_path(folder.c_str());
    char* uri = g_file_get_uri(file);
    auto r = shell.host().open_uri(uri);
    g_free(uri);
    g_object_unref(file);
    if (!r) return std::unexpected(r.error());
    return nullptr;
  });
  d.on("sync_actions", [&shell](const Args& a) -> WorkResult {
    for (const auto& [id, on] : a.record("enabled").items())
      shell.host().set_enabled(id, on.get<bool>());
    return nullptr;
  });
  d.on("panel_hold_refresh", [&shell](const Args& a) -> WorkResult {
    shell.refresh_hold().store(a.flag("on"));
    return nullptr;
  });
  d.on_async("choose_folder_path", [&shell](const Args&, Done done) {
    shell.host().choose_folder("Choose Folder", [done](std::optional<std::string> folder) {
      done(Reply{true, folder ? json_text(Value(*folder)) : "null"});
    });
  });
}

}  // namespace ks_app
