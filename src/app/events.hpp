// The events the back end sends the page, each written once: its name and
// the shape of its payload. The emitters build their payloads through these
// descriptions (so the keys and their order are the table's), and the
// contract generator writes the page's `EventPayload` type from the same
// table, so a renamed event or payload key fails the page's type check.
//
// An event whose payload is one value is an `Event<T>`, T the C++ type sent;
// one whose payload is a record is a `RecordEvent<N>`, sent with its N values
// in the order of its fields. A field that is itself a record takes the
// array of its own fields' values, in their order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/jsontext.hpp"
#include "core/transfer.hpp"
#include "core/views.hpp"

namespace ks_app::events {

using Json = ks_core::jsontext::Json;

// What a payload, or one field of it, holds.
enum class Type : std::uint8_t {
  Null,
  Text,
  Flag,
  Number,
  TextList,
  Record,    // an object of the fields given with it
  Snapshot,  // both panels, as the commands answer them
  XferTick,  // a transfer's progress
};

struct Field {
  std::string_view name;
  Type type;
  std::span<const Field> fields = {};  // a Record's own
};

// What every event is, read alike by the emitters and the generator.
struct Info {
  std::string_view name;
  std::string_view about;  // what it tells the page
  Type type;
  std::span<const Field> fields = {};  // a Record payload's
};

template <class T>
struct Event {
  Info info;
};

template <std::size_t N>
struct RecordEvent {
  Info info;
};

template <class T>
consteval Type type_of() {
  if constexpr (std::is_same_v<T, std::nullptr_t>) return Type::Null;
  if constexpr (std::is_same_v<T, std::string>) return Type::Text;
  if constexpr (std::is_same_v<T, bool>) return Type::Flag;
  if constexpr (std::is_same_v<T, ks_core::model::Snapshot>) return Type::Snapshot;
  if constexpr (std::is_same_v<T, ks_core::transfer::XferTick>) return Type::XferTick;
}

template <class T>
consteval Event<T> value_event(std::string_view name, std::string_view about) {
  return {{name, about, type_of<T>()}};
}

template <std::size_t N>
consteval RecordEvent<N> record_event(std::string_view name, std::string_view about,
                                      const Field (&fields)[N]) {
  return {{name, about, Type::Record, fields}};
}

inline constexpr Field FILE_KEPT_FIELDS[] = {{"file", Type::Text}, {"kept", Type::Text}};
inline constexpr Field FILE_UNSAVED_FIELDS[] = {{"file", Type::Text}, {"error", Type::Text}};
inline constexpr Field MOUNT_QUESTION_FIELDS[] = {{"id", Type::Number}, {"open", Type::Flag}};
inline constexpr Field POINT_FIELDS[] = {{"x", Type::Number}, {"y", Type::Number}};
inline constexpr Field DRAG_DROP_FIELDS[] = {
    {"type", Type::Text}, {"paths", Type::TextList}, {"position", Type::Record, POINT_FIELDS}};

inline constexpr auto UI_SCALE =
    value_event<std::string>("ui-scale", "The interface size changed: the new size as text.");
inline constexpr auto BOLD_FOLDERS =
    value_event<bool>("bold-folders", "Folder names turned bold, or plain again.");
inline constexpr auto MENU_COMMAND =
    value_event<std::string>("menu-command", "A menu item the page runs: its id.");
inline constexpr auto SETTINGS_UNSAVED =
    record_event("settings-unsaved",
                 "A settings file could not be saved where no answer tells of it: its name and the "
                 "system's word for the failure.",
                 FILE_UNSAVED_FIELDS);
inline constexpr auto SETTINGS_KEPT = record_event(
    "settings-kept",
    "A settings file that could not be read was kept beside: its name and the kept copy's.",
    FILE_KEPT_FIELDS);
inline constexpr auto OPENED_FOLDER = value_event<std::nullptr_t>(
    "opened-folder", "The system handed the program a folder, which the page takes.");
inline constexpr auto MOUNT_QUESTION = record_event(
    "mount-question",
    "A mount job asks the user (a password, or the share to open): the job and whether it "
    "is asking now.",
    MOUNT_QUESTION_FIELDS);
inline constexpr auto LISTING =
    value_event<ks_core::model::Snapshot>("listing", "Both panels, listed again.");
inline constexpr auto TRANSFER =
    value_event<ks_core::transfer::XferTick>("transfer", "The running transfer's progress.");
inline constexpr auto DRAG_DROP = record_event(
    "drag-drop",
    "Files dropped on the window from another program (\"drop\"), or a pane's own drag let go "
    "over the window (\"pane\"), and where.",
    DRAG_DROP_FIELDS);

// Every event, for the generator.
inline constexpr Info ALL[] = {
    UI_SCALE.info,      BOLD_FOLDERS.info,  MENU_COMMAND.info,   SETTINGS_UNSAVED.info,
    SETTINGS_KEPT.info, OPENED_FOLDER.info, MOUNT_QUESTION.info, LISTING.info,
    TRANSFER.info,      DRAG_DROP.info,
};

// A record's object: each field's name with its value, in the fields' order.
// REQUIRES: as many values as fields.
Json record_json(std::span<const Field> fields, std::span<const Json> values);

// The payload's JSON text.
template <class T>
std::string encode(const Event<T>&, const T& value) {
  return ks_core::jsontext::compact(Json(value));
}
template <std::size_t N>
std::string encode(const RecordEvent<N>& event, const std::array<Json, N>& values) {
  return ks_core::jsontext::compact(record_json(event.info.fields, values));
}

// Sends `event` through `port` (anything with emit(name, payload text)).
template <class Port, class T>
void send(Port& port, const Event<T>& event, const std::type_identity_t<T>& value) {
  port.emit(event.info.name, encode(event, value));
}
template <class Port, std::size_t N>
void send(Port& port, const RecordEvent<N>& event, const std::array<Json, N>& values) {
  port.emit(event.info.name, encode(event, values));
}

}  // namespace ks_app::events
