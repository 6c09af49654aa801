/*
 * Builds a modal GTK dialog listing a server's shares and reports the picked row's index through a
 * callback. A heap-allocated Question carries the state from ask_share_in_dialog to whichever
 * event ends it: a response, a row activation (turned into a response), the job's cancel, or the
 * window's destruction. The first three go through answer, which closes the dialog itself;
 * destruction goes straight to finish. Both routes end in finish, which frees the Question before
 * calling back, so nothing may touch it afterwards. Without KS_HAVE_GTK a stub declines each
 * request and drops the callback.
 */
#include "platform_linux/netfs_chooser.hpp"

#ifdef KS_HAVE_GTK
#include <gtk/gtk.h>
#endif

namespace ks_platform_linux::netfs {

#ifndef KS_HAVE_GTK

bool ask_share_in_dialog(const std::string&, const std::vector<std::string>&, GCancellable*,
                         std::function<void(std::optional<std::size_t>)>) {
  return false;
}

#else

namespace {

// One open chooser; freed by its answer.
struct Question {
  GtkWidget* dialog = nullptr;
  GtkTreeView* list = nullptr;
  GSource* cancelled = nullptr;  // fires on the main context when the job's cancel does
  std::function<void(std::optional<std::size_t>)> done;
};

// The window the chooser belongs to: the active top-level window, else the
// first one shown; nothing when there is none.
GtkWindow* owner_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* owner = nullptr;
  for (GList* item = windows; item; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(window)) ||
        gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL ||
        gtk_window_get_transient_for(window) != nullptr)
      continue;
    // The first candidate is kept as a fallback and an active one replaces it: with A inactive and
    // B active, owner is A, then B, and the search stops.
    if (!owner || gtk_window_is_active(window)) owner = window;
    if (gtk_window_is_active(window)) break;
  }
  g_list_free(windows);
  return owner;
}

// Frees `q` and hands on the answer.
void finish(Question* q, std::optional<std::size_t> pick) {
  // The source must go first: its callback holds `q`, and a cancel arriving later would reach
  // freed memory.
  if (q->cancelled) {
    g_source_destroy(q->cancelled);
    g_source_unref(q->cancelled);
  }
  // The callback is moved out so that it outlives `q` and runs last, with no chooser state left
  // behind it.
  auto done = std::move(q->done);
  delete q;
  done(pick);
}

// Closes the chooser, then answers.
void answer(Question* q, std::optional<std::size_t> pick) {
  // Disconnecting comes before destroying; otherwise the destroy signal would run on_destroy,
  // which frees `q` and answers, and finish below would do both again.
  g_signal_handlers_disconnect_by_data(q->dialog, q);
  gtk_widget_destroy(q->dialog);
  finish(q, pick);
}

std::optional<std::size_t> selected_row(GtkTreeView* list) {
  GtkTreeModel* model = nullptr;
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(list), &model, &iter))
    return std::nullopt;
  GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
  const gint* indices = path ? gtk_tree_path_get_indices(path) : nullptr;
  std::optional<std::size_t> row;
  // The list is flat, so the first index is the row number. It is copied out here because the
  // array belongs to the path freed next.
  if (indices && indices[0] >= 0) row = static_cast<std::size_t>(indices[0]);
  gtk_tree_path_free(path);
  return row;
}

void on_response(GtkDialog*, gint response, gpointer data) {
  auto* q = static_cast<Question*>(data);
  // Anything but Connect, including closing the window or pressing Escape, counts as no choice.
  answer(q, response == GTK_RESPONSE_ACCEPT ? selected_row(q->list) : std::nullopt);
}

// The window went away with its owner: nothing was chosen.
void on_destroy(GtkWidget*, gpointer data) { finish(static_cast<Question*>(data), std::nullopt); }

void on_row_activated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer data) {
  // Goes through the response signal so that a double-click or Enter takes the same route as the
  // Connect button.
  gtk_dialog_response(GTK_DIALOG(static_cast<Question*>(data)->dialog), GTK_RESPONSE_ACCEPT);
}

gboolean on_cancelled(GCancellable*, gpointer data) {
  answer(static_cast<Question*>(data), std::nullopt);
  return G_SOURCE_REMOVE;
}

// A label of plain text (names from the network are never read as markup).
GtkWidget* plain_label(const std::string& text, bool bold) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 56);
  if (bold) {
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    pango_attr_list_unref(attributes);
  }
  return label;
}

// Replaces invalid UTF-8, since GTK expects valid text. This affects display only: the answer is
// an index, so the caller still finds the original bytes.
std::string valid_text(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = valid;
  g_free(valid);
  return out;
}

}  // namespace

bool ask_share_in_dialog(const std::string& server, const std::vector<std::string>& names,
                         GCancellable* cancel,
                         std::function<void(std::optional<std::size_t>)> done) {
  if (!gdk_display_get_default() || names.empty()) return false;
  auto* q = new Question{};
  q->done = std::move(done);

  q->dialog = gtk_dialog_new_with_buttons(
      "Connect to Server", owner_window(),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "_Cancel",
      GTK_RESPONSE_CANCEL, "C_onnect", GTK_RESPONSE_ACCEPT, nullptr);
  GtkWindow* window = GTK_WINDOW(q->dialog);
  gtk_window_set_default_size(window, 420, -1);
  gtk_dialog_set_default_response(GTK_DIALOG(q->dialog), GTK_RESPONSE_ACCEPT);
  gtk_style_context_add_class(gtk_widget_get_style_context(gtk_dialog_get_widget_for_response(
                                  GTK_DIALOG(q->dialog), GTK_RESPONSE_ACCEPT)),
                              GTK_STYLE_CLASS_SUGGESTED_ACTION);

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(q->dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 12);
  gtk_box_set_spacing(GTK_BOX(content), 8);
  gtk_box_pack_start(GTK_BOX(content), plain_label("Choose a share on " + valid_text(server), true),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content),
                     plain_label("The server has several shares. Choose the one to open.", false),
                     FALSE, FALSE, 0);

  GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
  // Position -1 appends, so row i stays names[i]: for {"docs", "music"}, picking "music" yields
  // path 1 and answer 1. Sorting the rows would break this.
  for (const std::string& name : names)
    gtk_list_store_insert_with_values(store, nullptr, -1, 0, valid_text(name).c_str(), -1);
  GtkWidget* list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  // The view holds its own reference, so the store now lives as long as the view needs it.
  g_object_unref(store);
  q->list = GTK_TREE_VIEW(list);
  gtk_tree_view_set_headers_visible(q->list, FALSE);
  gtk_tree_view_insert_column_with_attributes(q->list, -1, "Share", gtk_cell_renderer_text_new(),
                                              "text", 0, nullptr);
  gtk_tree_view_set_search_column(q->list, 0);
  GtkTreeSelection* selection = gtk_tree_view_get_selection(q->list);
  // Browse mode keeps a row selected and the cursor starts on the first, so pressing Connect at
  // once answers 0.
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_BROWSE);
  GtkTreePath* first = gtk_tree_path_new_first();
  gtk_tree_view_set_cursor(q->list, first, nullptr, FALSE);
  gtk_tree_path_free(first);

  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroll), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroll), 320);
  gtk_container_add(GTK_CONTAINER(scroll), list);
  gtk_box_pack_start(GTK_BOX(content), scroll, TRUE, TRUE, 0);

  g_signal_connect(q->dialog, "response", G_CALLBACK(on_response), q);
  g_signal_connect(q->dialog, "destroy", G_CALLBACK(on_destroy), q);
  g_signal_connect(list, "row-activated", G_CALLBACK(on_row_activated), q);
  if (cancel) {
    // A cancellable that has already fired is noticed only when the main loop runs, so the
    // callback never runs inside this call.
    q->cancelled = g_cancellable_source_new(cancel);
    g_source_set_callback(q->cancelled, G_SOURCE_FUNC(on_cancelled), q, nullptr);
    g_source_attach(q->cancelled, nullptr);
  }

  gtk_widget_show_all(q->dialog);
  gtk_widget_grab_focus(list);
  gtk_window_present(window);
  return true;
}

#endif

}  // namespace ks_platform_linux::netfs
