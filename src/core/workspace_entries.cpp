// What the panel commands do to one named entry: renaming it, making a new
// folder beside it, the viewer's answer for it and the file an editor opens.
#include <sys/stat.h>

#include <cerrno>

#include "core/ops.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/trim.hpp"
#include "core/workspace.hpp"

namespace ks_core::workspace {

namespace {

using model::KIND_DIR;
using model::KIND_LINK;
using platform::LinkTarget;

constexpr std::uint64_t kViewImageLimit = 0x800000;  // 8 MiB of image or PDF

// The viewer's kind and type for an extension; nothing means text.
std::optional<std::pair<ViewKind, std::string_view>> media_kind(std::string_view ext) {
  static constexpr std::pair<std::string_view, std::string_view> kinds[] = {
      {"png", "image/png"},      {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},      {"bmp", "image/bmp"},   {"tif", "image/tiff"},
      {"tiff", "image/tiff"},    {"webp", "image/webp"}, {"heic", "image/heic"},
      {"pdf", "application/pdf"}};
  for (auto [e, type] : kinds) {
    if (ext == e) return std::pair{e == "pdf" ? ViewKind::Pdf : ViewKind::Image, type};
  }
  return std::nullopt;
}

// The lower-cased text after the last "." of a name; nothing when the only
// "." is a leading one (".png" is a hidden file, not a picture) or when the
// extension is not valid UTF-8.
std::optional<std::string> extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return std::nullopt;
  return text::ascii_lower(ext);
}

}  // namespace

Result<const Entry*> Workspace::named_entry(Side side, std::uint32_t gen, std::string_view name,
                                            std::optional<std::uint32_t> index) const {
  const Panel& p = panel(side);
  auto at = ops::named_row(p.entries, name, pointed_row(p, index, gen));
  if (!at) return model::fail(at.error());
  return &p.entries[*at];
}

Result<Snapshot> Workspace::rename_entry(Side side, std::uint32_t gen, std::string_view name,
                                         const std::string& new_name,
                                         std::optional<std::uint32_t> index) {
  if (auto ok = ops::check_name(new_name); !ok) return model::fail(ok.error());
  const Panel& p = panel(side);
  if (gen != p.gen) return model::fail(CoreError::stale_gen());
  auto row = named_entry(side, gen, name, index);
  if (!row) return model::fail(row.error());
  const std::string old_disk = (*row)->disk_name();
  auto new_disk = ops::typed_disk_name(old_disk, new_name);
  if (!new_disk) return model::fail(new_disk.error());
  const std::string folder = p.path;
  if (old_disk != *new_disk) {
    auto renamed = ops::rename_path(paths::join(folder, old_disk), paths::join(folder, *new_disk));
    if (!renamed) return model::fail(renamed.error());
  }
  if (auto listed = relist(side); !listed) return model::fail(listed.error());
  panel(side).focus_disk_name(*new_disk);
  // The rename is done; another panel on the same folder that cannot be read
  // again keeps its rows until its next listing.
  (void)reload_peer(folder, side);
  return snapshot();
}

Result<Snapshot> Workspace::make_folder(Side side, std::uint32_t gen, const std::string& name) {
  if (auto ok = ops::check_name(name); !ok) return model::fail(ok.error());
  const Panel& p = panel(side);
  if (gen != p.gen) return model::fail(CoreError::stale_gen());
  const std::string folder = p.path;
  if (auto made = ops::create_dir(paths::join(folder, name)); !made) {
    return model::fail(made.error());
  }
  if (auto listed = relist(side); !listed) return model::fail(listed.error());
  panel(side).focus_disk_name(name);
  if (auto peer = reload_peer(folder, side); !peer) return model::fail(peer.error());
  return snapshot();
}

Result<ViewOutcome> Workspace::view_entry(Side side, std::uint32_t gen, std::string_view name,
                                          std::optional<std::uint32_t> index) {
  const Panel& p = panel(side);
  if (gen != p.gen) return model::fail(CoreError::stale_gen());
  auto named = named_entry(side, gen, name, index);
  if (!named) return model::fail(named.error());
  const Entry* row = *named;
  const std::string path = paths::join(p.path, row->disk_name());
  bool folder = row->kind == KIND_DIR;
  if (row->kind == KIND_LINK) {
    auto target = source->link_target(path);
    if (!target && target.error().kind != CoreError::Kind::NotFound) {
      return model::fail(target.error());
    }
    folder = target && *target == LinkTarget::Folder;
  }
  ViewCapture cap;
  cap.name = row->name;
  cap.path = text::lossy_utf8(path);
  if (folder) {
    if (!row->has(model::ENTRY_SIZE_KNOWN)) start_count(side, {{row->disk_name(), path}});
    cap.snapshot = snapshot();
    return cap.file(ViewKind::Folder, "", "");
  }
  // The size of what is shown: a link's target, not the link.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return model::fail(model::io_err(errno));
  cap.size = static_cast<std::uint64_t>(st.st_size);
  const auto ext = extension_of(row->name);
  cap.snapshot = snapshot();
  if (const auto media = ext ? media_kind(*ext) : std::nullopt) {
    // Too large or unreadable still opens the viewer, which says so.
    auto data = ops::file_base64(path, kViewImageLimit);
    return cap.file(media->first, std::string(media->second),
                    data ? std::move(*data) : std::string());
  }
  auto text = ops::read_text(path);
  if (text) {
    cap.size = text->size;
    return cap.file(ViewKind::Text, "UTF-8", std::move(text->text));
  }
  if (!ops::shows_as_hex(text.error())) return model::fail(text.error());
  auto hex = ops::hex_dump(path);
  if (!hex) return model::fail(hex.error());
  return cap.file(ViewKind::Hex, "hex", std::move(*hex));
}

Result<std::pair<std::string, std::string>> Workspace::edit_target(
    Side side, std::uint32_t gen, std::string_view name, std::optional<std::uint32_t> index) const {
  const Panel& p = panel(side);
  if (gen != p.gen) return model::fail(CoreError::stale_gen());
  auto named = named_entry(side, gen, name, index);
  if (!named) return model::fail(named.error());
  const Entry* row = *named;
  const std::string path = paths::join(p.path, row->disk_name());
  const CoreError not_a_file = CoreError::io("Choose a file");
  if (row->kind == KIND_DIR) return model::fail(not_a_file);
  if (row->kind == KIND_LINK) {
    // A link that cannot be followed is opened like a file.
    auto target = source->link_target(path);
    if (target && *target == LinkTarget::Folder) return model::fail(not_a_file);
  }
  return std::pair{path, row->name};
}

}  // namespace ks_core::workspace
