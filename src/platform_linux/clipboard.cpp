/*
 * Offers files and text on the desktop clipboard and reads them back. Writing files hands GTK an
 * Offer, from which offer_get builds whichever format a reader asks for, until offer_clear frees
 * it. Reads carry their callback on the heap through GTK's answer; a read of files asks for the
 * URI list first and the GNOME format second. Each read's answer passes through later(), also when
 * there is no clipboard, so callers see the same timing in every case.
 */
#include "platform_linux/clipboard.hpp"

#include <memory>

#include "core/text.hpp"
#include "platform_linux/gio_util.hpp"

#ifdef KS_HAVE_GTK
#include <gtk/gtk.h>
#endif

namespace ks_platform_linux::clipboard {
namespace {

using ks_core::model::CoreError;

constexpr const char* URI_LIST = "text/uri-list";
constexpr const char* GNOME_FILES = "x-special/gnome-copied-files";

// The carriage return counts as blank because URI lists end lines with CRLF while the parser
// splits at the line feed alone.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Every answer is handed over from the main loop: GTK answers a read of our
// own clipboard from inside the request, and callers must not see that.
template <typename Fn>
void later(Fn fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        // Ownership is taken before the call, so the function is freed even if it throws.
        std::unique_ptr<Fn> f(static_cast<Fn*>(p));
        (*f)();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), nullptr);
}

#ifdef KS_HAVE_GTK

// GTK passes these numbers back to offer_get to say which format is wanted.
enum Info : guint { INFO_GNOME = 1, INFO_URI_LIST = 2, INFO_TEXT = 3 };

// Holds what every format is built from. Once GTK accepts it, it must stay unchanged and alive
// until offer_clear.
struct Offer {
  std::vector<std::string> uris;
  std::string text;
};

// Under Wayland the clipboard belongs to a seat, and a compositor may have
// none (a headless one, a kiosk without input): GTK then crashes on the first
// write, so a display without a seat has no clipboard.
GtkClipboard* board() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !gdk_display_get_default_seat(display)) return nullptr;
  return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

void offer_get(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
  const auto* offer = static_cast<const Offer*>(owner);
  std::string bytes;
  switch (info) {
    case INFO_GNOME:
      // Two files give "copy", a line feed, the first URI, a line feed and the second, with no
      // line feed at the end; the URI list below ends every line instead.
      bytes = "copy";
      for (const auto& uri : offer->uris) bytes += "\n" + uri;
      break;
    case INFO_URI_LIST:
      for (const auto& uri : offer->uris) bytes += uri + "\r\n";
      break;
    default:
      // GTK converts the text to the encoding of the text target that was requested.
      gtk_selection_data_set_text(data, offer->text.c_str(), static_cast<gint>(offer->text.size()));
      return;
  }
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                         reinterpret_cast<const guchar*>(bytes.data()),
                         static_cast<gint>(bytes.size()));
}

void offer_clear(GtkClipboard*, gpointer owner) { delete static_cast<Offer*>(owner); }

// Travels through one or two requests; the flag stops on_files from asking a third time.
struct FilesRead {
  FilesCallback done;
  bool tried_gnome = false;
};

void on_files(GtkClipboard* clip, GtkSelectionData* data, gpointer user) {
  std::unique_ptr<FilesRead> read(static_cast<FilesRead*>(user));
  std::vector<std::string> paths;
  // A failed request gives a negative length and an empty one gives 0; both lead to the next
  // format.
  const gint length = data ? gtk_selection_data_get_length(data) : -1;
  if (length > 0) {
    const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
    paths = paths_from_uri_text(std::string_view(bytes, static_cast<std::size_t>(length)));
  }
  if (!paths.empty()) {
    return later([done = std::move(read->done), paths = std::move(paths)]() mutable {
      done(std::move(paths));
    });
  }
  if (!read->tried_gnome) {
    read->tried_gnome = true;
    // The same object goes to the second request. GTK may answer inside this call and free it, so
    // nothing may touch it afterwards.
    gtk_clipboard_request_contents(clip, gdk_atom_intern_static_string(GNOME_FILES), on_files,
                                   read.release());
    return;
  }
  later([done = std::move(read->done)] { done(std::unexpected(CoreError::not_found())); });
}

void on_text(GtkClipboard*, const gchar* text, gpointer user) {
  std::unique_ptr<TextCallback> done(static_cast<TextCallback*>(user));
  // The text belongs to GTK and is gone after this callback, so the answer keeps a copy.
  later([done = std::move(*done), answer = text ? std::optional<std::string>(text) : std::nullopt] {
    done(answer);
  });
}

#endif  // KS_HAVE_GTK

}  // namespace

std::vector<std::string> paths_from_uri_text(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#' || line == "copy" || line == "cut") continue;
    if (auto path = gio::path_from_file_uri(std::string(line))) paths.push_back(std::move(*path));
  }
  return paths;
}

#ifdef KS_HAVE_GTK

ks_core::model::Status write_files(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::unexpected(CoreError::not_found());
  GtkClipboard* clip = board();
  if (!clip) return std::unexpected(CoreError::io("Could not copy files to the pasteboard"));
  auto offer = std::make_unique<Offer>();
  for (const auto& path : paths) {
    std::string uri = gio::file_uri(path);
    // One path without a URI refuses the whole list, before the clipboard has been touched.
    if (uri.empty())
      return std::unexpected(CoreError::io("Could not copy files to the pasteboard"));
    offer->uris.push_back(std::move(uri));
    if (!offer->text.empty()) offer->text += "\n";
    offer->text += ks_core::text::lossy_utf8(path);
  }
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(list, gdk_atom_intern_static_string(GNOME_FILES), 0, INFO_GNOME);
  gtk_target_list_add(list, gdk_atom_intern_static_string(URI_LIST), 0, INFO_URI_LIST);
  // This adds several text targets under one number, which offer_get serves in its default case.
  gtk_target_list_add_text_targets(list, INFO_TEXT);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  // From here the offer has no automatic owner: GTK frees it after success, and the failure branch
  // below does so by hand.
  Offer* owned = offer.release();
  const bool ok = gtk_clipboard_set_with_data(clip, targets, static_cast<guint>(count), offer_get,
                                              offer_clear, owned);
  if (ok)
    gtk_clipboard_set_can_store(clip, targets,
                                count);  // a clipboard manager may keep it after exit
  // The table is needed by both calls above, so it is freed only now, whether or not the offer was
  // accepted.
  gtk_target_table_free(targets, count);
  if (!ok) {
    delete owned;  // GTK did not take it, so it never calls offer_clear
    return std::unexpected(CoreError::io("Could not copy files to the pasteboard"));
  }
  return {};
}

void read_files(FilesCallback done) {
  GtkClipboard* clip = board();
  if (!clip)
    return later([done = std::move(done)] { done(std::unexpected(CoreError::not_found())); });
  // on_files takes over the new object and frees it once no further request is needed.
  gtk_clipboard_request_contents(clip, gdk_atom_intern_static_string(URI_LIST), on_files,
                                 new FilesRead{std::move(done)});
}

void read_text(TextCallback done) {
  GtkClipboard* clip = board();
  if (!clip) return later([done = std::move(done)] { done(std::nullopt); });
  gtk_clipboard_request_text(clip, on_text, new TextCallback(std::move(done)));
}

bool write_text(const std::string& text) {
  GtkClipboard* clip = board();
  if (!clip) return false;
  gtk_clipboard_set_text(clip, text.data(), static_cast<gint>(text.size()));
  return true;
}

#else  // no GTK: there is no clipboard to talk to

ks_core::model::Status write_files(const std::vector<std::string>& paths) {
  // An empty list gets the same answer as in the GTK build, ahead of the general refusal.
  if (paths.empty()) return std::unexpected(CoreError::not_found());
  return std::unexpected(CoreError::io("Could not copy files to the pasteboard"));
}

void read_files(FilesCallback done) {
  later([done = std::move(done)] { done(std::unexpected(CoreError::not_found())); });
}

void read_text(TextCallback done) {
  later([done = std::move(done)] { done(std::nullopt); });
}

bool write_text(const std::string&) { return false; }

#endif

}  // namespace ks_platform_linux::clipboard
