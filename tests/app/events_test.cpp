/*
 * Sends four events into a recording port and compares names and JSON texts exactly, so a renamed
 * or reordered key fails.
 */
#include "app/events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ks_app::events {
namespace {

struct Recorder {
  // `send` is given this plain struct, so a port needs no base class. The name is copied because a
  // view need not outlive the call.
  void emit(std::string_view name, std::string payload) {
    sent.emplace_back(std::string(name), std::move(payload));
  }
  std::vector<std::pair<std::string, std::string>> sent;
};

// A record's keys come from its table in its order, a nested record's too,
// whatever type each value has.
TEST(Events, RecordsAreWrittenWithTheTablesKeysInOrder) {
  Recorder port;
  send(port, DRAG_DROP, {"drop", std::vector<std::string>{"/a b", "/c"}, Json::array({3, -4})});
  // 2^40 does not fit 32 bits, so a narrowed id would show up as another number.
  send(port, MOUNT_QUESTION, {std::uint64_t{1} << 40, false});
  send(port, SETTINGS_KEPT, {"tabs.json", "tabs.json.unreadable"});
  send(port, OPENED_FOLDER, nullptr);
  EXPECT_EQ(port.sent,
            (std::vector<std::pair<std::string, std::string>>{
                {"drag-drop", R"({"type":"drop","paths":["/a b","/c"],"position":{"x":3,"y":-4}})"},
                {"mount-question", R"({"id":1099511627776,"open":false})"},
                {"settings-kept", R"({"file":"tabs.json","kept":"tabs.json.unreadable"})"},
                {"opened-folder", "null"},
            }));
}

}  // namespace
}  // namespace ks_app::events
