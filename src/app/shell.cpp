/*
 * Holds the shell's current values and carries changes to disk, menu marks and the page.
 * handle_menu turns a menu id into an apply_ call, a link or an event for the page. The apply_
 * methods store the value, save it, then tell the host, while the set_..._initial methods only
 * store. Tabs have a gate of their own: from hold_tabs with a dump until take_pending,
 * persist_tabs writes nothing.
 */
#include "app/shell.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/events.hpp"
#include "core/paths.hpp"

namespace ks_app {

// The outer optional says whether the hook is set, the inner one what was picked: unset gives an
// empty outer value, "" a cancelled dialog, "/tmp" that folder.
std::optional<std::optional<std::string>> test_folder_pick() {
  const char* hook = std::getenv("TARVELO_TEST_PICK_FOLDER");
  if (!hook) return std::nullopt;
  if (!*hook) return std::optional<std::string>{};  // empty: the dialog was cancelled
  return std::optional<std::string>{hook};
}

// `done` runs before this returns. An unset hook and a cancelled pick both reach it as nothing.
void HostPort::choose_folder(std::string, std::function<void(std::optional<std::string>)> done) {
  done(test_folder_pick().value_or(std::nullopt));
}

ks_core::model::Expected<void> HostPort::open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    // The message is copied into `text` because g_error_free releases the original.
    std::string text = error ? error->message : "Could not open " + uri;
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

// The host is kept by reference, so it must outlive the shell.
Shell::Shell(SettingsPaths paths, HostPort& host) : paths_(std::move(paths)), host_(host) {}

std::uint16_t Shell::scale() {
  std::lock_guard lock(scale_mu_);
  return scale_;
}

void Shell::set_scale_initial(std::uint16_t size) {
  std::lock_guard lock(scale_mu_);
  scale_ = size;
}

ks_core::model::Status Shell::apply_scale(std::uint16_t size) {
  {
    // The lock ends with this block, so a host that calls scale() while handling the calls below
    // does not block on the same mutex.
    std::lock_guard lock(scale_mu_);
    scale_ = size;
  }
  auto saved = save_text(paths_.scale, std::to_string(size));
  if (!saved) std::fputs("ks-app: could not save interface size\n", stderr);
  // Each size's item is set, not just the new one, so that the mark leaves the old size.
  for (auto s : ui_scale::kSizes) host_.set_checked("ui-" + std::to_string(s), s == size);
  events::send(host_, events::UI_SCALE, std::to_string(size));
  return saved;
}

bool Shell::bold() {
  std::lock_guard lock(bold_mu_);
  return bold_;
}

void Shell::set_bold_initial(bool on) {
  std::lock_guard lock(bold_mu_);
  bold_ = on;
}

ks_core::model::Status Shell::apply_bold(bool on) {
  {
    std::lock_guard lock(bold_mu_);
    bold_ = on;
  }
  auto saved = save_text(paths_.bold, on ? "1" : "0");
  if (!saved) std::fputs("ks-app: could not save bold folders\n", stderr);
  host_.set_checked("bold-folders", on);
  events::send(host_, events::BOLD_FOLDERS, on);
  return saved;
}

void Shell::handle_menu(std::string_view id) {
  // These ids must be caught before the "ui-" prefix test: there parse would refuse "larger" and
  // the click would be lost.
  if (id == "ui-larger" || id == "ui-smaller" || id == "ui-reset") {
    events::send(host_, events::MENU_COMMAND, std::string(id));
    return;
  }
  if (id.starts_with("ui-")) {
    // "ui-120" applies 120; an id whose rest is no valid size is dropped without an event.
    if (auto size = ui_scale::parse(id.substr(3))) {
      if (auto saved = apply_scale(*size); !saved) tell_unsaved(paths_.scale, saved.error());
    }
    return;
  }
  if (id == "bold-folders") {
    // bold() has released its mutex by the time apply_bold locks it again.
    if (auto saved = apply_bold(!bold()); !saved) tell_unsaved(paths_.bold, saved.error());
    return;
  }
  if (id == "menu-layout-hybrid") {
    // The mark is set again on each click, so choosing this item cannot leave it unchecked.
    host_.set_checked("menu-layout-hybrid", true);
    return;
  }
  if (id == "menu-layout-tc" || id == "menu-layout-mac") return;
  if (id == "check-updates") {
    std::fputs("ks-app: updates come from the system's package manager\n", stderr);
    return;
  }
  if (auto address = link_address(id)) {
    // A menu click has no answer to carry a failure: the link just stays shut.
    (void)host_.open_uri(*address);
    return;
  }
  events::send(host_, events::MENU_COMMAND, std::string(id));
}

void Shell::hold_tabs(std::optional<tabs_file::TabDump> dump) {
  std::lock_guard lock(pending_mu_);
  pending_ = std::move(dump);
}

// Moving from an optional leaves it engaged, so without the reset tabs_held would stay true and
// persist_tabs would go on skipping saves.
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

// Held tabs end the call before `dump` runs, so none is built in vain. No shell mutex is held
// while it runs, which leaves the callback free to take the workspace lock. An empty result means
// there is nothing to save.
void Shell::persist_tabs(const std::function<std::optional<tabs_file::TabDump>()>& dump) {
  if (tabs_held()) return;
  auto d = dump();
  if (!d) return;
  if (auto saved = tabs_file::write_tabs(paths_.tabs, *d, &tabs_guard_); !saved) {
    std::fputs("ks-app: could not save tabs\n", stderr);
    tell_unsaved(paths_.tabs, saved.error());
  }
}

void Shell::tell_unsaved(const std::string& path, const ks_core::model::CoreError& error) {
  events::send(
      host_, events::SETTINGS_UNSAVED,
      {ks_core::paths::file_name(path).value_or(path), ks_core::files::save_error_text(error)});
}

// Belongs before the first persist_tabs, since the guard can act only on what it was armed with
// when that save comes.
void Shell::guard_tabs(ks_core::files::Found found) { tabs_guard_.arm(found, kept_reporter()); }

ks_core::files::WriteGuard::Reported Shell::kept_reporter() {
  // The lambda captures the host and not the shell, so it depends on the host's lifetime alone.
  return [&host = host_](const std::string& path, const std::string& kept) {
    std::fprintf(stderr, "ks-app: %s could not be read; the old file is kept as %s\n", path.c_str(),
                 kept.c_str());
    events::send(host, events::SETTINGS_KEPT,
                 {ks_core::paths::file_name(path).value_or(path), kept});
  };
}

void Shell::handle_opened(const std::vector<std::string>& urls) {
  auto folder = services::folder_of(urls);
  if (!folder) return;
  // Stored before the event goes out, so a page that reacts at once finds the folder; the event
  // itself carries only null. Without a usable folder the window is not raised either.
  opened_.store(std::move(*folder));
  events::send(host_, events::OPENED_FOLDER, nullptr);
  host_.present();
}

// Returns a copy, so the caller can use the list after the lock is gone.
std::vector<std::string> Shell::clip() {
  std::lock_guard lock(clip_mu_);
  return clip_;
}

void Shell::set_clip(std::vector<std::string> paths) {
  std::lock_guard lock(clip_mu_);
  clip_ = std::move(paths);
}

// Nothing means the id is no link, and handle_menu then passes it on to the page.
std::optional<std::string> link_address(std::string_view id) {
  if (id == "documentation") return std::string(KS_LINK_DOCS);
  if (id == "send-feedback") return std::string(KS_LINK_FEEDBACK);
  if (id == "more-apps") return std::string(KS_LINK_MAKER);
  return std::nullopt;
}

}  // namespace ks_app
