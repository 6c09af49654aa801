#include "core/sort.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "core/parallel.hpp"
#include "core/text.hpp"

namespace ks_core::sort {

namespace {

constexpr bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

constexpr bool is_latin(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x24F) || (c >= 0x1E00 && c <= 0x1EFF);
}

constexpr bool is_cyrillic(char32_t c) { return c >= 0x400 && c <= 0x52F; }

// Two differing characters: Latin letters before Cyrillic ones, otherwise
// code-point order.
constexpr std::strong_ordering char_order(char32_t x, char32_t y) {
  if (is_latin(x) && is_cyrillic(y)) return std::strong_ordering::less;
  if (is_cyrillic(x) && is_latin(y)) return std::strong_ordering::greater;
  return x <=> y;
}

// Natural order of two code-point sequences.
std::strong_ordering natural(const char32_t* a, std::size_t na, const char32_t* b, std::size_t nb) {
  if (na == 0 || nb == 0) return na <=> nb;
  // Equal leading characters compare equal one by one, so skip them in one go;
  // back up to the start of a digit run the common part ends in, since that
  // run must be compared as a number.
  std::size_t i = 0;
  const std::size_t common = std::min(na, nb);
  while (i < common && a[i] == b[i]) ++i;
  while (i > 0 && is_digit(a[i - 1])) --i;
  std::size_t j = i;
  while (i < na && j < nb) {
    const char32_t x = a[i], y = b[j];
    if (is_digit(x) && is_digit(y)) {
      while (i < na && a[i] == U'0') ++i;
      while (j < nb && b[j] == U'0') ++j;
      const std::size_t si = i, sj = j;
      while (i < na && is_digit(a[i])) ++i;
      while (j < nb && is_digit(b[j])) ++j;
      const std::size_t la = i - si, lb = j - sj;
      if (la != lb) return la <=> lb;
      for (std::size_t k = 0; k < la; ++k) {
        if (a[si + k] != b[sj + k]) return a[si + k] <=> b[sj + k];
      }
      continue;
    }
    if (x == y) {
      ++i, ++j;
      continue;
    }
    return char_order(x, y);
  }
  return (na - i) <=> (nb - j);
}

constexpr std::uint8_t group_of(std::uint8_t kind) {
  return kind == model::KIND_PARENT ? 0 : kind == model::KIND_DIR ? 1 : 2;
}

std::strong_ordering reverse(std::strong_ordering o) { return 0 <=> o; }

bool has_ext(const Entry& e) { return e.kind == model::KIND_FILE || e.kind == model::KIND_LINK; }

std::size_t ext_start(const Entry& e) {
  return has_ext(e) ? std::min<std::size_t>(e.ext_off, e.name.size()) : e.name.size();
}

// The key of one row inside a sort. Its texts point into per-chunk flat
// buffers, so building keys allocates per chunk, not per row.
template <typename C>
struct Key {
  const C* name;
  const C* ext;
  std::uint64_t size;
  std::int64_t mtime;
  std::uint32_t name_len;
  std::uint32_t ext_len;
  std::uint32_t row;
  std::uint8_t group;
};

// The 8-bit key is 40 bytes, so a sort moves little memory. Two big-endian
// words `hi` and `lo` hold what settles most comparisons without touching the
// texts: by name, the first 16 bytes of the name; by extension, the first 16
// bytes of the extension; by size or date, the number in `hi` (a date with
// its sign bit flipped, so unsigned order is signed order) and the first 8
// bytes of the name in `lo`. Only what the words leave out is stored, at
// `tail`: by name, the name from its 17th byte; by size or date, from its 9th;
// by extension, the extension from its 17th byte and then the whole name,
// which breaks ties. The lengths are those of the whole texts.
template <>
struct Key<std::uint8_t> {
  std::uint64_t hi;
  std::uint64_t lo;
  const std::uint8_t* tail;
  std::uint32_t name_len;
  std::uint32_t ext_len;
  std::uint32_t row;
  std::uint8_t group;

  // By extension: the whole name, after the extension's tail.
  const std::uint8_t* ext_name() const { return tail + (ext_len > 16 ? ext_len - 16 : 0); }
};

// 8-bit keys: a name is folded and written in an encoding whose plain byte
// order is exactly the natural order. ASCII names are folded on the fly
// (only capitals change); other names are folded first (`fold_utf8`). Each
// digit run is rewritten as '0', its count of significant digits (one byte
// below 255, else 0xFF and two bytes) and those digits: numbers then compare
// by length, then digit by digit, leading zeros vanish, and the marker '0'
// compares with any other character as a digit would. Any other character is
// written as UTF-8, whose byte order is code-point order, after `sort_point`
// has moved the Latin letters of U+1E00 to U+1EFF in front of the Cyrillic
// ones, as `char_order` ranks them.
//
// That one byte order cannot serve every mix of characters: with U+1E00 to
// U+1EFF moved, a letter there would come before one of U+0530 to U+1DFF,
// whose code points are lower. So the encoder reports which of those ranges
// it met, and a sort that met both writes its keys again without the move,
// which is exact as long as it met no Cyrillic letter either; with all
// three, the ranking itself goes round in a circle (U+1E00 before U+0400,
// U+0400 before U+0600, U+0600 before U+1E00) and the sort takes the
// code-point keys and their comparator.
enum : std::uint8_t { kSeenLatinExtra = 1, kSeenMiddle = 2, kSeenCyrillic = 4 };

std::uint8_t range_of(char32_t c) {
  if (c >= 0x1E00 && c <= 0x1EFF) return kSeenLatinExtra;
  if (c >= 0x530 && c < 0x1E00) return kSeenMiddle;
  return is_cyrillic(c) ? kSeenCyrillic : 0;
}

// The place of a character in the byte order: its code point, with U+1E00 to
// U+1EFF moved to U+0400 and U+0400 to U+1DFF one block up to make room.
char32_t sort_point(char32_t c) {
  if (c < 0x400 || c > 0x1EFF) return c;
  return c >= 0x1E00 ? c - 0x1A00 : c + 0x100;
}

std::uint8_t* put_utf8(std::uint8_t* out, char32_t c) {
  if (c < 0x800) {
    *out++ = static_cast<std::uint8_t>(0xC0 | (c >> 6));
  } else if (c < 0x10000) {
    *out++ = static_cast<std::uint8_t>(0xE0 | (c >> 12));
    *out++ = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
  } else {
    *out++ = static_cast<std::uint8_t>(0xF0 | (c >> 18));
    *out++ = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
  }
  *out++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
  return out;
}

// Writes the encoding of `s` (ASCII, or folded UTF-8) at `out` and answers
// the end; `out` must have room for encoded_bound(s.size()) bytes. Adds the
// ranges of the non-ASCII characters met to `*seen`.
std::uint8_t* write_encoded(std::uint8_t* out, std::string_view s, bool move_latin,
                            std::uint8_t* seen) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c >= 0x80) {
      const std::size_t n = std::min<std::size_t>(c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4, end - p);
      char32_t cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
      for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (p[k] & 0x3F);
      p += n;
      *seen |= range_of(cp);
      out = put_utf8(out, move_latin ? sort_point(cp) : cp);
      continue;
    }
    if (!is_digit(c)) {
      *out++ = c >= 'A' && c <= 'Z' ? c + 32 : c;
      ++p;
      continue;
    }
    while (p < end && *p == '0') ++p;
    const auto* start = p;
    while (p < end && is_digit(*p)) ++p;
    const std::size_t len = static_cast<std::size_t>(p - start);
    *out++ = '0';
    if (len < 255) {
      *out++ = static_cast<std::uint8_t>(len);
    } else {
      *out++ = 0xFF;
      *out++ = static_cast<std::uint8_t>(len >> 8);
      *out++ = static_cast<std::uint8_t>(len & 0xFF);
    }
    std::memcpy(out, start, len);
    out += len;
  }
  return out;
}

// A digit costs at most three bytes ('0', count, digit), a long run four
// bytes plus its digits; a character of two bytes at most three.
constexpr std::size_t encoded_bound(std::size_t len) { return 3 * len + 4; }

std::uint64_t word_at(const std::uint8_t* p, std::size_t n, std::size_t from) {
  std::uint64_t v = 0;
  for (std::size_t k = from; k < from + 8; ++k) v = (v << 8) | (k < n ? p[k] : 0);
  return v;
}

// Byte order of two encoded texts of `na` and `nb` bytes whose first `skip`
// bytes are known to be equal, given what follows those bytes (`ta`, `tb`); a
// proper prefix comes first.
std::strong_ordering cmp_tail(const std::uint8_t* ta, std::size_t na, const std::uint8_t* tb,
                              std::size_t nb, std::size_t skip) {
  const std::size_t m = std::min(na, nb);
  if (m > skip + 16) {
    if (const int c = std::memcmp(ta, tb, m - skip); c != 0) return c <=> 0;
  } else {
    // Most tails past the key's words are a few bytes: no call for those.
    for (std::size_t i = 0; i + skip < m; ++i) {
      if (ta[i] != tb[i]) return ta[i] <=> tb[i];
    }
  }
  return na <=> nb;
}

// Keeps what follows the first `skip` bytes of the `len` bytes at `p`, moved
// to `p`, and answers where they end.
std::uint8_t* drop_front(std::uint8_t* p, std::size_t len, std::size_t skip) {
  if (len <= skip) return p;
  std::memmove(p, p + skip, len - skip);
  return p + (len - skip);
}

// When the zero-padded prefixes are equal, the texts agree on those leading
// bytes or the shorter one is a prefix of the longer: the bytes after the
// prefix and then the lengths decide.
std::strong_ordering cmp_key(const Key<std::uint8_t>& a, const Key<std::uint8_t>& b,
                             SortSpec order) {
  if (a.group != b.group) return a.group <=> b.group;
  const bool desc = order.desc;
  const Column column = order.column;
  std::strong_ordering r = std::strong_ordering::equal;
  switch (column) {
    case Column::Name:
      r = a.hi != b.hi   ? a.hi <=> b.hi
          : a.lo != b.lo ? a.lo <=> b.lo
                         : cmp_tail(a.tail, a.name_len, b.tail, b.name_len, 16);
      return desc ? reverse(r) : r;
    case Column::Ext:
      r = a.hi != b.hi   ? a.hi <=> b.hi
          : a.lo != b.lo ? a.lo <=> b.lo
                         : cmp_tail(a.tail, a.ext_len, b.tail, b.ext_len, 16);
      if (desc) r = reverse(r);
      if (r != 0) return r;
      return cmp_tail(a.ext_name(), a.name_len, b.ext_name(), b.name_len, 0);
    case Column::Size:
    case Column::Date:
      r = a.hi <=> b.hi;
      if (desc) r = reverse(r);
      if (r != 0) return r;
      return a.lo != b.lo ? a.lo <=> b.lo : cmp_tail(a.tail, a.name_len, b.tail, b.name_len, 8);
  }
  return r;
}

std::strong_ordering cmp_key(const Key<char32_t>& a, const Key<char32_t>& b, SortSpec order) {
  if (a.group != b.group) return a.group <=> b.group;
  const bool desc = order.desc;
  const Column column = order.column;
  std::strong_ordering r = std::strong_ordering::equal;
  switch (column) {
    case Column::Name:
      r = natural(a.name, a.name_len, b.name, b.name_len);
      break;
    case Column::Ext:
      r = natural(a.ext, a.ext_len, b.ext, b.ext_len);
      break;
    case Column::Size:
      r = a.size <=> b.size;
      break;
    case Column::Date:
      r = a.mtime <=> b.mtime;
      break;
  }
  if (desc) r = reverse(r);
  if (r == 0 && column != Column::Name) r = natural(a.name, a.name_len, b.name, b.name_len);
  return r;
}

void append_folded(std::vector<char32_t>& buf, std::string_view s) {
  if (text::is_ascii(s)) {
    for (unsigned char c : s) buf.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return;
  }
  const std::u32string f = fold(s);
  buf.insert(buf.end(), f.begin(), f.end());
}

// Per-chunk storage of folded texts.
template <typename C>
struct KeyBuffer {
  std::unique_ptr<C[]> data;
};

// The encoded texts of one chunk's 8-bit keys: blocks that are never moved,
// since the keys point into them. The first is sized for the chunk's worst
// case of ASCII names (only what is written is ever touched); a name that
// folds longer than that allows starts another.
template <>
struct KeyBuffer<std::uint8_t> {
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
  std::uint8_t* at = nullptr;
  std::uint8_t* end = nullptr;
  std::uint8_t seen = 0;  // the ranges the encoder met (kSeen...)

  // Room for `need` bytes at `at`; `more` is what the rest of the chunk may
  // still want, made room for too when a block has to be added.
  void reserve(std::size_t need, std::size_t more) {
    if (static_cast<std::size_t>(end - at) >= need) return;
    blocks.emplace_back(new std::uint8_t[need + more]);
    at = blocks.back().get();
    end = at + need + more;
  }
};

// The sort's folding as UTF-8 text (see `fold`).
std::string fold_utf8(std::string_view text) { return text::nfc(text::lower(text::nfc(text))); }

// Where the extension of a file's name starts (its length when it has none):
// the rule of model::ext_offset, for names of any length.
std::size_t file_ext_start(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return name.size();
  return dot + 1;
}

// What a sort reads of each row: listed rows, or bare names sorted as files.
struct EntryRows {
  const std::vector<Entry>& rows;
  std::size_t size() const { return rows.size(); }
  std::string_view name(std::size_t r) const { return rows[r].name; }
  std::size_t split(std::size_t r) const { return ext_start(rows[r]); }
  std::uint8_t group(std::size_t r) const { return group_of(rows[r].kind); }
  std::uint64_t bytes(std::size_t r) const { return rows[r].size; }
  std::int64_t mtime(std::size_t r) const { return rows[r].mtime; }
};

struct NameRows {
  std::string_view text;
  std::span<const std::uint32_t> starts;
  std::size_t size() const { return starts.size() - 1; }
  std::string_view name(std::size_t r) const {
    return text.substr(starts[r], starts[r + 1] - 1 - starts[r]);
  }
  std::size_t split(std::size_t r) const { return file_ext_start(name(r)); }
  std::uint8_t group(std::size_t) const { return 2; }
  std::uint64_t bytes(std::size_t) const { return 0; }
  std::int64_t mtime(std::size_t) const { return 0; }
};

// One row's 8-bit key: the first 16 (name, extension) or 8 (size, date:
// after the number) bytes of the encoded text in its words, the rest at
// `at`; answers the end of what was written there.
template <typename C, typename Rows>
std::uint8_t* encode_byte_key(const Rows& rows, std::size_t r, std::string_view name,
                              std::string_view ext, Column column, bool move_latin,
                              std::uint8_t* seen, std::uint8_t* at, Key<C>& k) {
  std::size_t len = 0;
  std::uint8_t* out = at;
  switch (column) {
    case Column::Name:
      len = static_cast<std::size_t>(write_encoded(at, name, move_latin, seen) - at);
      k.hi = word_at(at, len, 0);
      k.lo = word_at(at, len, 8);
      out = drop_front(at, len, 16);
      break;
    case Column::Ext: {
      const std::size_t elen =
          static_cast<std::size_t>(write_encoded(at, ext, move_latin, seen) - at);
      k.ext_len = static_cast<std::uint32_t>(elen);
      k.hi = word_at(at, elen, 0);
      k.lo = word_at(at, elen, 8);
      std::uint8_t* const whole = drop_front(at, elen, 16);
      out = write_encoded(whole, name, move_latin, seen);
      len = static_cast<std::size_t>(out - whole);
      break;
    }
    case Column::Size:
    case Column::Date:
      len = static_cast<std::size_t>(write_encoded(at, name, move_latin, seen) - at);
      k.hi = column == Column::Size
                 ? rows.bytes(r)
                 : static_cast<std::uint64_t>(rows.mtime(r)) ^ (std::uint64_t{1} << 63);
      k.lo = word_at(at, len, 0);
      out = drop_front(at, len, 8);
      break;
  }
  k.name_len = static_cast<std::uint32_t>(len);
  return out;
}

// The 8-bit keys of rows [begin, end): each name folded when it is not
// ASCII and written in the byte order `move_latin` chooses (see
// write_encoded), into one buffer reserved for the whole chunk.
template <typename C, typename Rows>
void build_byte_keys(const Rows& rows, std::size_t begin, std::size_t end, Column column,
                     bool move_latin, KeyBuffer<C>& store, Key<C>* keys) {
  const auto bound = [&](std::size_t r) { return 2 * encoded_bound(rows.name(r).size()); };
  std::size_t more = 0;
  for (std::size_t r = begin; r < end; ++r) more += bound(r);
  std::string folded_name, folded_ext;
  for (std::size_t r = begin; r < end; ++r) {
    std::string_view name = rows.name(r);
    const std::size_t split = rows.split(r);
    std::string_view ext = split < name.size() ? name.substr(split) : std::string_view();
    if (!text::is_ascii(name)) {
      if (column == Column::Ext && !text::is_ascii(ext)) ext = folded_ext = fold_utf8(ext);
      name = folded_name = fold_utf8(name);
    }
    more -= bound(r);
    store.reserve(
        encoded_bound(name.size()) + (column == Column::Ext ? encoded_bound(ext.size()) : 0), more);
    Key<C>& k = keys[r];
    k.row = static_cast<std::uint32_t>(r);
    k.group = rows.group(r);
    k.tail = store.at;
    k.ext_len = 0;
    store.at = encode_byte_key(rows, r, name, ext, column, move_latin, &store.seen, store.at, k);
  }
}

// The code-point keys of rows [begin, end): every name and extension folded
// into one buffer of code points, which the keys point into.
template <typename C, typename Rows>
void build_code_point_keys(const Rows& rows, std::size_t begin, std::size_t end,
                           KeyBuffer<C>& store, Key<C>* keys) {
  std::vector<char32_t> buf;
  std::size_t bytes = 0;
  for (std::size_t r = begin; r < end; ++r) bytes += rows.name(r).size();
  buf.reserve(bytes + bytes / 2 + 16);
  // Offsets first, pointers afterwards: the buffer may move while it grows.
  std::vector<std::size_t> offs(2 * (end - begin) + 1);
  for (std::size_t r = begin; r < end; ++r) {
    const std::string_view name = rows.name(r);
    const std::size_t split = rows.split(r);
    offs[2 * (r - begin)] = buf.size();
    append_folded(buf, name);
    offs[2 * (r - begin) + 1] = buf.size();
    if (split < name.size()) append_folded(buf, name.substr(split));
  }
  offs.back() = buf.size();
  store.data.reset(new char32_t[buf.size() + 1]);
  std::copy(buf.begin(), buf.end(), store.data.get());
  const char32_t* base = store.data.get();
  for (std::size_t r = begin; r < end; ++r) {
    const std::size_t i = 2 * (r - begin);
    Key<C>& k = keys[r];
    k.name = base + offs[i];
    k.name_len = static_cast<std::uint32_t>(offs[i + 1] - offs[i]);
    k.ext = base + offs[i + 1];
    k.ext_len = static_cast<std::uint32_t>(offs[i + 2] - offs[i + 1]);
    k.size = rows.bytes(r);
    k.mtime = rows.mtime(r);
    k.row = static_cast<std::uint32_t>(r);
    k.group = rows.group(r);
  }
}

// Builds the keys of rows [begin, end), 8-bit or code-point ones.
template <typename C, typename Rows>
void build_keys(const Rows& rows, std::size_t begin, std::size_t end, Column column,
                bool move_latin, KeyBuffer<C>& store, Key<C>* keys) {
  if constexpr (sizeof(C) == 1) {
    build_byte_keys(rows, begin, end, column, move_latin, store, keys);
  } else {
    build_code_point_keys(rows, begin, end, store, keys);
  }
}

// Rows whose keys compare equal keep their source order: the row number
// settles every tie, so the order is total and any sort gives the one
// stable result, with no buffer for a stable sort.
template <typename K>
struct KeyLess {
  SortSpec order;
  bool operator()(const K& a, const K& b) const {
    const std::strong_ordering c = cmp_key(a, b, order);
    return c != 0 ? c < 0 : a.row < b.row;
  }
};

// Merges the runs [from[r], to[r]) of `keys` into `out`, writing row numbers,
// through a tree of losers: each key out costs one comparison per level.
template <typename K>
void merge_piece(const K* keys, const KeyLess<K>& less, const std::size_t* from,
                 const std::size_t* to, unsigned runs, std::uint32_t* out) {
  const unsigned leaves = std::bit_ceil(runs);
  std::vector<std::size_t> pos(leaves, 0), end(leaves, 0);
  std::size_t total = 0;
  for (unsigned r = 0; r < runs; ++r) {
    pos[r] = from[r];
    end[r] = to[r];
    total += to[r] - from[r];
  }
  // A run that has ended loses to every run that has not.
  auto beats = [&](unsigned a, unsigned b) {
    if (pos[a] == end[a]) return false;
    if (pos[b] == end[b]) return true;
    return less(keys[pos[a]], keys[pos[b]]);
  };
  std::vector<unsigned> loser(leaves), winner(2 * leaves);
  for (unsigned i = 0; i < leaves; ++i) winner[leaves + i] = i;
  for (unsigned node = leaves - 1; node >= 1; --node) {
    const unsigned a = winner[2 * node], b = winner[2 * node + 1];
    const bool a_wins = beats(a, b);
    winner[node] = a_wins ? a : b;
    loser[node] = a_wins ? b : a;
  }
  unsigned w = leaves > 1 ? winner[1] : 0;
  for (std::size_t i = 0; i < total; ++i) {
    out[i] = keys[pos[w]].row;
    ++pos[w];
    for (unsigned node = (w + leaves) / 2; node >= 1; node /= 2) {
      if (beats(loser[node], w)) std::swap(loser[node], w);
    }
  }
}

// Where piece p starts in the output: the keys of all runs before its cuts.
std::size_t cut_offset(const std::vector<std::size_t>& cut, const std::vector<std::size_t>& start,
                       std::size_t p, unsigned runs) {
  std::size_t o = 0;
  for (unsigned r = 0; r < runs; ++r) o += cut[p * runs + r] - start[r];
  return o;
}

// Merges the `runs` sorted runs of `keys` (the chunks for_chunks hands out)
// into `out`, writing only each key's row number. The output is cut into one
// piece per run at splitters taken from an even sample of every run; piece p
// takes from each run the keys between its splitters, so the pieces are
// independent and run on their own threads.
template <typename K>
void merge_runs(const K* keys, std::size_t n, unsigned runs, const KeyLess<K>& less,
                std::uint32_t* out) {
  std::vector<std::size_t> start(runs + 1);
  for (unsigned r = 0; r <= runs; ++r) start[r] = n * r / runs;
  constexpr std::size_t kSamplesPerRun = 64;
  std::vector<K> sample;
  sample.reserve(runs * kSamplesPerRun);
  for (unsigned r = 0; r < runs; ++r) {
    const std::size_t len = start[r + 1] - start[r];
    for (std::size_t s = 0; s < kSamplesPerRun; ++s) {
      sample.push_back(keys[start[r] + len * s / kSamplesPerRun]);
    }
  }
  std::sort(sample.begin(), sample.end(), less);
  const unsigned parts = runs;
  // cut[p * runs + r]: where piece p starts in run r.
  std::vector<std::size_t> cut((parts + 1) * runs);
  for (unsigned r = 0; r < runs; ++r) {
    cut[r] = start[r];
    cut[parts * runs + r] = start[r + 1];
  }
  for (unsigned p = 1; p < parts; ++p) {
    const K& splitter = sample[sample.size() * p / parts];
    for (unsigned r = 0; r < runs; ++r) {
      cut[p * runs + r] = static_cast<std::size_t>(
          std::lower_bound(keys + start[r], keys + start[r + 1], splitter, less) - keys);
    }
  }
  parallel::for_chunks(parts, parts, [&](unsigned, std::size_t p0, std::size_t p1) {
    for (std::size_t p = p0; p < p1; ++p) {
      merge_piece(keys, less, &cut[p * runs], &cut[(p + 1) * runs], runs,
                  out + cut_offset(cut, start, p, runs));
    }
  });
}

// The sorted order of the rows: out[i] is the number of the row that goes
// to place i. Keys are built, then sorted per chunk on a few threads, then
// merged once; the keys' memory is freed before this returns. With 8-bit
// keys, nothing (an empty order) when the ranges the encoder met rule out
// the chosen byte order; `*seen` tells which it met.
template <typename C, typename Rows>
std::vector<std::uint32_t> order_with(const Rows& rows, SortSpec order, bool move_latin,
                                      std::uint8_t* seen) {
  const Column column = order.column;
  const std::size_t n = rows.size();
  const unsigned workers = parallel::workers_for(n, 8192);
  std::vector<KeyBuffer<C>> buffers(workers);
  // Left uninitialised: each chunk's keys are first touched by its own thread.
  auto keys = std::make_unique_for_overwrite<Key<C>[]>(n);
  const KeyLess<Key<C>> less{order};
  parallel::for_chunks(n, workers, [&](unsigned w, std::size_t begin, std::size_t end) {
    build_keys(rows, begin, end, column, move_latin, buffers[w], keys.get());
  });
  if constexpr (sizeof(C) == 1) {
    *seen = 0;
    for (const auto& b : buffers) *seen |= b.seen;
    if (move_latin && (*seen & kSeenLatinExtra) && (*seen & kSeenMiddle)) return {};
  }
  parallel::for_chunks(n, workers, [&](unsigned, std::size_t begin, std::size_t end) {
    std::sort(keys.get() + begin, keys.get() + end, less);
  });
  std::vector<std::uint32_t> rows_in_order(n);
  if (workers == 1) {
    for (std::size_t i = 0; i < n; ++i) rows_in_order[i] = keys[i].row;
  } else {
    merge_runs(keys.get(), n, workers, less, rows_in_order.data());
  }
  return rows_in_order;
}

// Puts every row in its place by following the order's cycles: no second
// array of rows, so a sort needs little more memory than its keys, and it
// costs less time than moving every row to a new array on all the threads.
void apply_order(std::vector<Entry>& rows, std::vector<std::uint32_t> order) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (order[i] == i) continue;
    Entry first = std::move(rows[i]);
    std::size_t j = i;
    for (;;) {
      const std::size_t k = order[j];
      order[j] = static_cast<std::uint32_t>(j);  // placed
      if (k == i) {
        rows[j] = std::move(first);
        break;
      }
      rows[j] = std::move(rows[k]);
      j = k;
    }
  }
}

// 8-bit keys with the Latin letters moved (every sort of names without both
// U+1E00 to U+1EFF and U+0530 to U+1DFF); failing that, 8-bit keys in plain
// code-point order (no Cyrillic letter either); failing that, code points.
template <typename Rows>
std::vector<std::uint32_t> order_of(const Rows& rows, SortSpec spec) {
  std::uint8_t seen = 0;
  auto order = order_with<std::uint8_t>(rows, spec, true, &seen);
  if (order.size() == rows.size()) return order;
  if (!(seen & kSeenCyrillic)) return order_with<std::uint8_t>(rows, spec, false, &seen);
  return order_with<char32_t>(rows, spec, false, nullptr);
}

}  // namespace

std::u32string fold(std::string_view text) {
  if (text::is_ascii(text)) {
    std::u32string out;
    out.reserve(text.size());
    for (unsigned char c : text) out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
  }
  return text::code_points(fold_utf8(text));
}

Prepared prepare(const Entry& entry) {
  Prepared p;
  p.name = fold(entry.name);
  const std::size_t split = ext_start(entry);
  if (split < entry.name.size()) p.ext = fold(std::string_view(entry.name).substr(split));
  p.size = entry.size;
  p.mtime = entry.mtime;
  p.group = group_of(entry.kind);
  return p;
}

std::strong_ordering cmp_chars(std::u32string_view a, std::u32string_view b) {
  return natural(a.data(), a.size(), b.data(), b.size());
}

std::strong_ordering cmp_prepared(const Prepared& a, const Prepared& b, SortSpec order) {
  const Key<char32_t> ka{a.name.data(),
                         a.ext.data(),
                         a.size,
                         a.mtime,
                         static_cast<std::uint32_t>(a.name.size()),
                         static_cast<std::uint32_t>(a.ext.size()),
                         0,
                         a.group};
  const Key<char32_t> kb{b.name.data(),
                         b.ext.data(),
                         b.size,
                         b.mtime,
                         static_cast<std::uint32_t>(b.name.size()),
                         static_cast<std::uint32_t>(b.ext.size()),
                         0,
                         b.group};
  return cmp_key(ka, kb, order);
}

void sort_entries(std::vector<Entry>& rows, SortSpec order) {
  if (rows.size() < 2) return;
  apply_order(rows, order_of(EntryRows{rows}, order));
}

std::vector<std::uint32_t> order_names(std::string_view text,
                                       std::span<const std::uint32_t> starts) {
  if (starts.size() < 3)
    return std::vector<std::uint32_t>(starts.empty() ? 0 : starts.size() - 1, 0);
  return order_of(NameRows{text, starts}, SortSpec{});
}

}  // namespace ks_core::sort
