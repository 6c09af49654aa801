// An open table from 64-bit keys (hashes) to the places 0, 1, 2 ... of what
// they stand for, kept by the caller in that order. A lookup walks a few
// neighbouring slots of one array instead of the nodes of a hash table, and
// adding costs nothing but the array's growth: for runs that look up and add
// a name for each of thousands of files. Keys may repeat; a lookup is given
// every place added under its key, in the order added, and the caller tells
// which of them is what it looks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ks_core {

class KeyTable {
 public:
  // Calls `fn(place)` for each place added under `key` until one answers
  // true; true then.
  template <typename Fn>
  bool any_of(std::uint64_t key, Fn&& fn) const {
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = key & mask; slots_[at] != 0; at = (at + 1) & mask) {
      if ((slots_[at] & HIGH_HALF) != (key & HIGH_HALF)) continue;
      const std::size_t place = (slots_[at] & ~HIGH_HALF) - 1;
      if (keys_[place] == key && fn(place)) return true;
    }
    return false;
  }

  // Adds the next place, under `key`; answers it.
  std::size_t add(std::uint64_t key) {
    keys_.push_back(key);
    if (keys_.size() * 2 > slots_.size()) {
      grow();
    } else {
      place(keys_.size() - 1);
    }
    return keys_.size() - 1;
  }

  std::size_t size() const { return keys_.size(); }

 private:
  static constexpr std::uint64_t HIGH_HALF = 0xFFFFFFFF00000000ULL;

  // Each slot holds its key's high half and its place + 1, or 0 (free); a
  // key sits at its own slot or the first free one after it. Places beyond
  // the low half's range cannot be: the table would take tens of gigabytes.
  void place(std::size_t index) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = keys_[index] & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = (keys_[index] & HIGH_HALF) | (index + 1);
  }
  void grow() {
    slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, 0);
    for (std::size_t i = 0; i < keys_.size(); ++i) place(i);
  }

  std::vector<std::uint64_t> slots_;
  std::vector<std::uint64_t> keys_;  // by place
};

}  // namespace ks_core
