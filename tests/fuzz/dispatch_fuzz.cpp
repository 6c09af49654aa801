// The whole dispatcher over a fixture folder: a command (chosen by the first
// byte) with any payload never crashes and always answers once, however deep
// its arrays and objects nest (dispatch.dict gives the fuzzer the tokens that
// nest). Only commands that stay inside the process and its fixture are
// driven: nothing here may delete, move, open, mount or run anything on the
// machine.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr std::string_view kCommands[] = {
    "snapshot",
    "panel_up",
    "panel_cd",
    "panel_history",
    "panel_focus",
    "panel_reread",
    "panel_set_cursor",
    "panel_tab_new",
    "panel_tab_close",
    "panel_tab_select",
    "panel_tab_cycle",
    "panel_select",
    "panel_select_span",
    "panel_select_all",
    "panel_select_mask",
    "panel_invert_selection",
    "panel_set_sort",
    "panel_set_filter",
    "panel_set_layout",
    "panel_toggle_hidden",
    "panel_qs_type",
    "panel_qs_backspace",
    "panel_qs_step",
    "panel_qs_close",
    "panel_dest",
    "panel_target_label",
    "panel_transfer_plan",
    "panel_info",
    "panel_file_urls",
    "panel_view",
    "hotlist_list",
    "hotlist_add",
    "hotlist_remove",
    "ui_prefs",
    "set_ui_prefs",
    "palette_sources",
    "set_interface_scale",
    "set_bold_folders",
    "sync_actions",
    "network_poll",
    "volumes",
    "features",
    "hotlist_save",
};

struct Fixture {
  ks_test::TempDir root;  // declared first: it goes after the app
  ks_app::NullHost host;
  std::unique_ptr<ks_app::App> app;
  Fixture() {
    root.mkdir("config");
    root.mkdir("data");
    root.write("home/a.txt", "some text\n");
    root.write("home/sub/b.bin", std::string("\0\1\2", 3));
    root.symlink("home/link", "sub");
    ::setenv("HOME", root.at("home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", root.at("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", root.at("data").c_str(), 1);
    ks_app::AppOptions options;
    options.start_folder = root.at("home");
    options.paths = ks_app::SettingsPaths::in(ks_app::app_data_folder());
    auto made = ks_app::App::create(std::move(options), host);
    if (!made) std::abort();
    app = std::move(*made);
    app->setup();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  const auto name = kCommands[data[0] % std::size(kCommands)];
  std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);
  auto reply = fixture.app->dispatcher().call(name, payload);
  if (!reply) __builtin_trap();  // every listed name is a command
  return 0;
}
