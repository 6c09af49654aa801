#include "core/sort.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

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
std::strong_ordering natural(const char32_t* a, std::size_t na, const char32_t* b,
                             std::size_t nb) {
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
// bytes of the name in `lo`. The extension is stored right after the name.
template <>
struct Key<std::uint8_t> {
  std::uint64_t hi;
  std::uint64_t lo;
  const std::uint8_t* name;
  std::uint32_t name_len;
  std::uint32_t ext_len;
  std::uint32_t row;
  std::uint8_t group;

  const std::uint8_t* ext() const { return name + name_len; }
};

// 8-bit keys, used when every name of a sort is ASCII (the common case): the
// name is folded and each digit run is rewritten as '0', its count of
// significant digits (one byte below 255, else 0xFF and two bytes) and those
// digits. Plain byte order of the result is then exactly the natural order:
// numbers compare by length, then digit by digit, leading zeros vanish, and
// the marker '0' compares with any other character as a digit would.
//
// Writes the encoding of `s` at `out` and answers the end; `out` must have
// room for encoded_bound(s.size()) bytes.
std::uint8_t* write_encoded(std::uint8_t* out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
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
// bytes plus its digits.
constexpr std::size_t encoded_bound(std::size_t len) { return 3 * len + 4; }

std::uint64_t word_at(const std::uint8_t* p, std::size_t n, std::size_t from) {
  std::uint64_t v = 0;
  for (std::size_t k = from; k < from + 8; ++k) v = (v << 8) | (k < n ? p[k] : 0);
  return v;
}

// Byte order of two encoded texts of which the first `skip` bytes are known
// to be equal (a proper prefix comes first).
std::strong_ordering cmp_rest(const std::uint8_t* a, std::size_t na, const std::uint8_t* b,
                              std::size_t nb, std::size_t skip) {
  const std::size_t m = std::min(na, nb);
  if (m > skip) {
    if (const int c = std::memcmp(a + skip, b + skip, m - skip); c != 0) return c <=> 0;
  }
  return na <=> nb;
}

// When the zero-padded prefixes are equal, the texts agree on those leading
// bytes or the shorter one is a prefix of the longer: the bytes after the
// prefix and then the lengths decide.
std::strong_ordering cmp_key(const Key<std::uint8_t>& a, const Key<std::uint8_t>& b, bool desc,
                             Column column) {
  if (a.group != b.group) return a.group <=> b.group;
  std::strong_ordering r = std::strong_ordering::equal;
  switch (column) {
    case Column::Name:
      r = a.hi != b.hi   ? a.hi <=> b.hi
          : a.lo != b.lo ? a.lo <=> b.lo
                         : cmp_rest(a.name, a.name_len, b.name, b.name_len, 16);
      return desc ? reverse(r) : r;
    case Column::Ext:
      r = a.hi != b.hi   ? a.hi <=> b.hi
          : a.lo != b.lo ? a.lo <=> b.lo
                         : cmp_rest(a.ext(), a.ext_len, b.ext(), b.ext_len, 16);
      if (desc) r = reverse(r);
      if (r != 0) return r;
      return cmp_rest(a.name, a.name_len, b.name, b.name_len, 0);
    case Column::Size:
    case Column::Date:
      r = a.hi <=> b.hi;
      if (desc) r = reverse(r);
      if (r != 0) return r;
      return a.lo != b.lo ? a.lo <=> b.lo : cmp_rest(a.name, a.name_len, b.name, b.name_len, 8);
  }
  return r;
}

std::strong_ordering cmp_key(const Key<char32_t>& a, const Key<char32_t>& b, bool desc,
                             Column column) {
  if (a.group != b.group) return a.group <=> b.group;
  std::strong_ordering r = std::strong_ordering::equal;
  switch (column) {
    case Column::Name: r = natural(a.name, a.name_len, b.name, b.name_len); break;
    case Column::Ext: r = natural(a.ext, a.ext_len, b.ext, b.ext_len); break;
    case Column::Size: r = a.size <=> b.size; break;
    case Column::Date: r = a.mtime <=> b.mtime; break;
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

template <typename C>
void build_keys(const std::vector<Entry>& rows, std::size_t begin, std::size_t end, Column column,
                KeyBuffer<C>& store, Key<C>* keys) {
  if constexpr (sizeof(C) == 1) {
    // One uninitialised block sized for the worst case; only what is written
    // is ever touched.
    std::size_t bound = 0;
    for (std::size_t r = begin; r < end; ++r) bound += 2 * encoded_bound(rows[r].name.size());
    store.data.reset(new std::uint8_t[bound + 1]);
    std::uint8_t* out = store.data.get();
    for (std::size_t r = begin; r < end; ++r) {
      const Entry& e = rows[r];
      Key<C>& k = keys[r];
      const std::size_t split = ext_start(e);
      k.name = out;
      out = write_encoded(out, e.name);
      k.name_len = static_cast<std::uint32_t>(out - k.name);
      const std::uint8_t* ext = out;
      if (split < e.name.size()) out = write_encoded(out, std::string_view(e.name).substr(split));
      k.ext_len = static_cast<std::uint32_t>(out - ext);
      k.row = static_cast<std::uint32_t>(r);
      k.group = group_of(e.kind);
      switch (column) {
        case Column::Name:
          k.hi = word_at(k.name, k.name_len, 0);
          k.lo = word_at(k.name, k.name_len, 8);
          break;
        case Column::Ext:
          k.hi = word_at(ext, k.ext_len, 0);
          k.lo = word_at(ext, k.ext_len, 8);
          break;
        case Column::Size:
        case Column::Date:
          k.hi = column == Column::Size
                     ? e.size
                     : static_cast<std::uint64_t>(e.mtime) ^ (std::uint64_t{1} << 63);
          k.lo = word_at(k.name, k.name_len, 0);
          break;
      }
    }
  } else {
    std::vector<char32_t> buf;
    std::size_t bytes = 0;
    for (std::size_t r = begin; r < end; ++r) bytes += rows[r].name.size();
    buf.reserve(bytes + bytes / 2 + 16);
    // Offsets first, pointers afterwards: the buffer may move while it grows.
    std::vector<std::size_t> offs(2 * (end - begin) + 1);
    for (std::size_t r = begin; r < end; ++r) {
      const Entry& e = rows[r];
      const std::size_t split = ext_start(e);
      offs[2 * (r - begin)] = buf.size();
      append_folded(buf, e.name);
      offs[2 * (r - begin) + 1] = buf.size();
      if (split < e.name.size()) append_folded(buf, std::string_view(e.name).substr(split));
    }
    offs.back() = buf.size();
    store.data.reset(new char32_t[buf.size() + 1]);
    std::copy(buf.begin(), buf.end(), store.data.get());
    const char32_t* base = store.data.get();
    for (std::size_t r = begin; r < end; ++r) {
      const Entry& e = rows[r];
      const std::size_t i = 2 * (r - begin);
      Key<C>& k = keys[r];
      k.name = base + offs[i];
      k.name_len = static_cast<std::uint32_t>(offs[i + 1] - offs[i]);
      k.ext = base + offs[i + 1];
      k.ext_len = static_cast<std::uint32_t>(offs[i + 2] - offs[i + 1]);
      k.size = e.size;
      k.mtime = e.mtime;
      k.row = static_cast<std::uint32_t>(r);
      k.group = group_of(e.kind);
    }
  }
}

// Merges the sorted runs [lo, mid) and [mid, hi) of `src` into `dst`, split
// into `parts` independent pieces: piece t takes the left run from its t-th
// cut and the right run from the first key not less than the key at that cut,
// which keeps equal keys of the left run first (a stable merge).
template <typename K, typename Less>
void merge_pieces(const std::vector<K>& src, std::vector<K>& dst, std::size_t lo, std::size_t mid,
                  std::size_t hi, unsigned parts, const Less& less, std::vector<std::thread>& threads) {
  std::vector<std::size_t> a(parts + 1), b(parts + 1);
  for (unsigned t = 0; t <= parts; ++t) {
    a[t] = lo + (mid - lo) * t / parts;
    if (t == 0) {
      b[t] = mid;
    } else if (t == parts || a[t] >= mid) {
      b[t] = hi;
    } else {
      b[t] = static_cast<std::size_t>(
          std::lower_bound(src.begin() + mid, src.begin() + hi, src[a[t]], less) - src.begin());
    }
  }
  for (unsigned t = 0; t < parts; ++t) {
    const std::size_t out = a[t] + (b[t] - mid);
    auto piece = [&src, &dst, &less, a0 = a[t], a1 = a[t + 1], b0 = b[t], b1 = b[t + 1], out] {
      std::merge(src.begin() + a0, src.begin() + a1, src.begin() + b0, src.begin() + b1,
                 dst.begin() + out, less);
    };
    try {
      threads.emplace_back(piece);
    } catch (...) {
      piece();
    }
  }
}

template <typename C>
void sort_with(std::vector<Entry>& rows, bool desc, Column column) {
  const std::size_t n = rows.size();
  const unsigned workers = parallel::workers_for(n, 8192);
  std::vector<KeyBuffer<C>> buffers(workers);
  std::vector<Key<C>> keys(n);
  auto less = [desc, column](const Key<C>& a, const Key<C>& b) {
    return cmp_key(a, b, desc, column) < 0;
  };

  parallel::for_chunks(n, workers, [&](unsigned w, std::size_t begin, std::size_t end) {
    build_keys(rows, begin, end, column, buffers[w], keys.data());
    std::stable_sort(keys.begin() + begin, keys.begin() + end, less);
  });

  // Merge the sorted chunks pairwise, every round on all the workers.
  if (workers > 1) {
    std::vector<std::size_t> bounds(workers + 1);
    for (unsigned w = 0; w <= workers; ++w) bounds[w] = n * w / workers;
    std::vector<Key<C>> other(n);
    std::vector<Key<C>>* src = &keys;
    std::vector<Key<C>>* dst = &other;
    while (bounds.size() > 2) {
      const std::size_t runs = bounds.size() - 1;
      const unsigned parts = std::max(1u, static_cast<unsigned>(workers / (runs / 2)));
      std::vector<std::size_t> next;
      std::vector<std::thread> threads;
      for (std::size_t i = 0; i < runs; i += 2) {
        next.push_back(bounds[i]);
        if (i + 1 == runs) {  // an odd run left over moves as it is
          std::copy(src->begin() + bounds[i], src->begin() + bounds[i + 1],
                    dst->begin() + bounds[i]);
          break;
        }
        merge_pieces(*src, *dst, bounds[i], bounds[i + 1], bounds[i + 2], parts, less, threads);
      }
      next.push_back(n);
      for (auto& t : threads) t.join();
      std::swap(src, dst);
      bounds = std::move(next);
    }
    if (src != &keys) keys.swap(*src);
  }

  std::vector<Entry> out(n);
  parallel::for_chunks(n, workers, [&](unsigned, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) out[i] = std::move(rows[keys[i].row]);
  });
  rows = std::move(out);
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::u32string_view trim_spaces(std::u32string_view s) {
  while (!s.empty() && is_unicode_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_unicode_space(s.back())) s.remove_suffix(1);
  return s;
}

SortSpec decode_line(std::string_view line) {
  SortSpec spec;
  const auto colon = line.find(':');
  std::string_view head = line;
  if (colon != std::string_view::npos) {
    spec.desc = line.substr(colon + 1) == "desc";
    head = line.substr(0, colon);
  }
  const std::u32string cps = text::code_points(head);
  const std::u32string_view word = trim_spaces(cps);
  if (word == U"ext") {
    spec.column = Column::Ext;
  } else if (word == U"size") {
    spec.column = Column::Size;
  } else if (word == U"date") {
    spec.column = Column::Date;
  }
  return spec;
}

}  // namespace

std::u32string fold(std::string_view text) {
  if (text::is_ascii(text)) {
    std::u32string out;
    out.reserve(text.size());
    for (unsigned char c : text) out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
  }
  return text::code_points(text::nfc(text::lower(text::nfc(text))));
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

std::strong_ordering cmp_prepared(const Prepared& a, const Prepared& b, bool desc, Column column) {
  const Key<char32_t> ka{a.name.data(), a.ext.data(), a.size, a.mtime,
                         static_cast<std::uint32_t>(a.name.size()),
                         static_cast<std::uint32_t>(a.ext.size()), 0, a.group};
  const Key<char32_t> kb{b.name.data(), b.ext.data(), b.size, b.mtime,
                         static_cast<std::uint32_t>(b.name.size()),
                         static_cast<std::uint32_t>(b.ext.size()), 0, b.group};
  return cmp_key(ka, kb, desc, column);
}

void sort_entries(std::vector<Entry>& rows, bool desc, Column column) {
  if (rows.size() < 2) return;
  const bool ascii = std::all_of(rows.begin(), rows.end(),
                                 [](const Entry& e) { return text::is_ascii(e.name); });
  if (ascii) {
    sort_with<std::uint8_t>(rows, desc, column);
  } else {
    sort_with<char32_t>(rows, desc, column);
  }
}

std::string sort_token(bool desc, Column column) {
  std::string out(model::column_text(column));
  if (desc) out += ":desc";
  return out;
}

std::string encode_sorts(bool left_desc, Column left, bool right_desc, Column right) {
  return sort_token(left_desc, left) + "\n" + sort_token(right_desc, right) + "\n";
}

std::pair<SortSpec, SortSpec> decode_sorts(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < 2) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  std::pair<SortSpec, SortSpec> out;
  if (!lines.empty()) out.first = decode_line(lines[0]);
  if (lines.size() > 1) out.second = decode_line(lines[1]);
  return out;
}

}  // namespace ks_core::sort
