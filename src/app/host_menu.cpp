// The native menu bar, built once from the static menu table the command
// palette lists too. Plain and check items report their id to the shell; the
// standard items act on the web view or the application directly.
#include "app/host_gtk.hpp"
#include "app/settings.hpp"
#include "core/palette.hpp"
#include "platform_linux/accel.hpp"

namespace ks_app {

namespace {

using ks_core::palette::MenuKind;
using ks_core::palette::MenuSpec;
using ks_core::palette::SystemItem;

// One Builder is passed by reference through the whole recursive build, so a flag set deep inside
// a submenu still reaches install_menu, which rejects the bar when one of the three is missing.
// The size and bold values serve only to place the first marks.
struct Builder {
  GtkHost& host;
  GtkAccelGroup* accel;
  std::uint16_t size;
  bool bold;
  bool have_bold = false, have_hidden = false, have_hybrid = false;
};

// The table's accelerator is rewritten in GTK's notation and then parsed. The parser leaves the
// key at 0 for text it cannot read, and such an item stays in the menu without a shortcut.
void add_accel(Builder& b, GtkWidget* item, std::string_view accelerator) {
  if (accelerator.empty()) return;
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(ks_platform_linux::accel::gtk_accelerator(accelerator).c_str(), &key,
                        &mods);
  if (key != 0) gtk_widget_add_accelerator(item, "activate", b.accel, key, mods, GTK_ACCEL_VISIBLE);
}

// GTK also emits "activate" when gtk_check_menu_item_set_active changes a mark, so a change made
// from code arrives here just as a click does.
void on_item(GtkMenuItem* item, gpointer data) {
  auto* host = static_cast<GtkHost*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "ks-id"));
  if (id) host->menu_activated(id);
}

// The id is copied because a string_view need not end in a null byte and size_menu passes a local
// string; the item owns the copy and frees it. The host is passed as a bare pointer, so it must
// outlive the item's signals.
void tag(GtkWidget* item, std::string_view id, GtkHost& host) {
  g_object_set_data_full(G_OBJECT(item), "ks-id", g_strndup(id.data(), id.size()), g_free);
  g_signal_connect(item, "activate", G_CALLBACK(on_item), &host);
}

GtkWidget* system_item(Builder& b, const MenuSpec& e) {
  const SystemItem which = e.system;
  const char* title = nullptr;
  switch (which) {
    case SystemItem::Undo:
      title = "_Undo";
      break;
    case SystemItem::Redo:
      title = "_Redo";
      break;
    case SystemItem::Cut:
      title = "Cu_t";
      break;
    case SystemItem::Hide:
      title = "_Hide Tarvelo";
      break;
    case SystemItem::Quit:
      title = "_Quit Tarvelo";
      break;
    default:
      return nullptr;  // "Hide Others" and "Show All" have no Linux counterpart
  }
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(title);
  add_accel(b, item, e.accelerator);
  // The handler is a plain function pointer and cannot capture the chosen action, so the value
  // travels on the item, packed into the pointer itself with nothing to free.
  g_object_set_data(G_OBJECT(item), "ks-system", GINT_TO_POINTER(static_cast<int>(which)));
  g_signal_connect(
      item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
        auto* host = static_cast<GtkHost*>(data);
        auto what =
            static_cast<SystemItem>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(mi), "ks-system")));
        switch (what) {
          case SystemItem::Undo:
            webkit_web_view_execute_editing_command(host->view(), WEBKIT_EDITING_COMMAND_UNDO);
            break;
          case SystemItem::Redo:
            webkit_web_view_execute_editing_command(host->view(), WEBKIT_EDITING_COMMAND_REDO);
            break;
          case SystemItem::Cut:
            webkit_web_view_execute_editing_command(host->view(), WEBKIT_EDITING_COMMAND_CUT);
            break;
          case SystemItem::Hide:
            gtk_window_iconify(GTK_WINDOW(host->window()));
            break;
          case SystemItem::Quit:
            host->quit();
            break;
          default:
            break;
        }
      }),
      &b.host);
  return item;
}

// These are independent check items, not a radio group: GTK does not clear one when another is
// set. Each is therefore registered with the host by id, so its mark can be changed later. A size
// of 100 gives the id "ui-100" and the label "100%"; a start size absent from the list leaves them
// all unmarked.
GtkWidget* size_menu(Builder& b) {
  GtkWidget* menu = gtk_menu_new();
  for (auto s : ui_scale::kSizes) {
    std::string id = "ui-" + std::to_string(s);
    GtkWidget* item = gtk_check_menu_item_new_with_label((std::to_string(s) + "%").c_str());
    // The mark is set before tag connects the handler, so building the menu does not report a size
    // choice to the host.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), s == b.size);
    tag(item, id, b.host);
    b.host.add_check_item(id, item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return menu;
}

GtkWidget* build_entries(Builder& b, std::span<const MenuSpec> entries) {
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), b.accel);
  for (const auto& e : entries) {
    GtkWidget* item = nullptr;
    switch (e.kind) {
      case MenuKind::Command:
        // This continues the loop, not the switch: a hidden entry is neither registered under its
        // id nor appended.
        if (!ks_core::palette::menu_entry_shown(e)) continue;
        item = gtk_menu_item_new_with_label(std::string(e.title).c_str());
        gtk_widget_set_sensitive(item, e.enabled);
        add_accel(b, item, e.accelerator);
        tag(item, e.id, b.host);
        b.host.add_plain_item(std::string(e.id), item);
        break;
      case MenuKind::Check: {
        item = gtk_check_menu_item_new_with_label(std::string(e.title).c_str());
        // The hybrid layout starts marked whatever the table says. Bold folders start marked if
        // either source asks for it: with b.bold false and e.checked true the item is still on.
        bool on = e.id == "menu-layout-hybrid" || (e.id == "bold-folders" && b.bold) || e.checked;
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), on);
        gtk_widget_set_sensitive(item, e.enabled);
        add_accel(b, item, e.accelerator);
        tag(item, e.id, b.host);
        b.host.add_check_item(std::string(e.id), item);
        // Or-ing keeps a flag once it is set; plain assignment would let the next check item clear
        // it.
        b.have_bold |= e.id == "bold-folders";
        b.have_hidden |= e.id == "toggle-hidden";
        b.have_hybrid |= e.id == "menu-layout-hybrid";
        break;
      }
      case MenuKind::Separator:
        item = gtk_separator_menu_item_new();
        break;
      case MenuKind::System:
        item = system_item(b, e);
        break;
      case MenuKind::InterfaceSize:
        item = gtk_menu_item_new_with_label("Interface Size");
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), size_menu(b));
        break;
      case MenuKind::Submenu:
        item = gtk_menu_item_new_with_label(std::string(e.title).c_str());
        // The recursion uses the same Builder, so nested items share the accelerator group and
        // count towards the required check items.
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_entries(b, e.children));
        break;
    }
    // A system entry without a counterpart here comes back null and leaves no gap in the menu.
    if (item) gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return menu;
}

}  // namespace

// On success the bar is returned with a floating reference, which the container it is put into
// takes over.
GtkWidget* install_menu(GtkHost& host, GtkAccelGroup* accel, const MenuStart& start,
                        std::string& error) {
  Builder b{host, accel, start.size, start.bold};
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& table : ks_core::palette::PALETTE_MENUS) {
    GtkWidget* top = gtk_menu_item_new_with_label(std::string(table.title).c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), build_entries(b, table.entries));
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  // This can be judged only after all tables are built, since the three items may sit in any menu
  // or submenu.
  if (!b.have_bold || !b.have_hidden || !b.have_hybrid) {
    gtk_widget_destroy(bar);
    error = "the menu table lacks a check item";
    return nullptr;
  }
  return bar;
}

}  // namespace ks_app
