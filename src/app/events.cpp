/*
 * Builds a record payload by pairing fields and values by position, calling itself for nested
 * records.
 */
#include "app/events.hpp"

namespace ks_app::events {

Json record_json(std::span<const Field> fields, std::span<const Json> values) {
  Json out = Json::object();
  for (std::size_t i = 0; i < fields.size() && i < values.size(); ++i) {
    const Field& f = fields[i];
    if (f.type == Type::Record) {
      std::vector<Json> inner;
      // For `position`, [3, 4] becomes {"x": 3, "y": 4}; a value that is no array gives {}.
      if (values[i].is_array()) inner.assign(values[i].begin(), values[i].end());
      out[std::string(f.name)] = record_json(f.fields, inner);
    } else {
      out[std::string(f.name)] = values[i];
    }
  }
  return out;
}

}  // namespace ks_app::events
