#include "core/sort.hpp"

#include <algorithm>
#include <thread>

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

// Natural order over code units that are whole code points: 8-bit units when
// every key of a sort is ASCII (the common case), 32-bit units otherwise.
template <typename C>
std::strong_ordering natural(const C* a, std::size_t na, const C* b, std::size_t nb) {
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
    if constexpr (sizeof(C) == 1) {
      return x <=> y;
    } else {
      return char_order(x, y);
    }
  }
  return (na - i) <=> (nb - j);
}

constexpr std::uint8_t group_of(std::uint8_t kind) {
  return kind == model::KIND_PARENT ? 0 : kind == model::KIND_DIR ? 1 : 2;
}

std::strong_ordering reverse(std::strong_ordering o) { return 0 <=> o; }

// The key of one row inside a sort: pointers into per-chunk flat buffers of
// folded code units, so building keys allocates per chunk, not per row.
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

template <typename C>
std::strong_ordering cmp_key(const Key<C>& a, const Key<C>& b, bool desc, Column column) {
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

bool has_ext(const Entry& e) { return e.kind == model::KIND_FILE || e.kind == model::KIND_LINK; }

std::size_t ext_start(const Entry& e) {
  return has_ext(e) ? std::min<std::size_t>(e.ext_off, e.name.size()) : e.name.size();
}

// Below this many rows a sort runs on the caller's thread alone.
constexpr std::size_t kParallelRows = 16384;

unsigned worker_count(std::size_t rows) {
  if (rows < kParallelRows) return 1;
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>({hw, 8, rows / (kParallelRows / 2)}));
}

// Runs fn(chunk, begin, end) over `workers` contiguous chunks of [0, n).
template <typename Fn>
void for_chunks(std::size_t n, unsigned workers, Fn&& fn) {
  if (workers <= 1) {
    fn(0u, std::size_t{0}, n);
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (unsigned w = 1; w < workers; ++w) {
    threads.emplace_back([&, w] { fn(w, n * w / workers, n * (w + 1) / workers); });
  }
  fn(0u, std::size_t{0}, n / workers);
  for (auto& t : threads) t.join();
}

void append_ascii_folded(std::vector<std::uint8_t>& buf, std::string_view s) {
  for (unsigned char c : s) buf.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

void append_folded(std::vector<char32_t>& buf, std::string_view s) {
  if (text::is_ascii(s)) {
    for (unsigned char c : s) buf.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return;
  }
  const std::u32string f = fold(s);
  buf.insert(buf.end(), f.begin(), f.end());
}

template <typename C>
void build_keys(const std::vector<Entry>& rows, std::size_t begin, std::size_t end,
                std::vector<C>& buf, Key<C>* keys) {
  std::size_t bytes = 0;
  for (std::size_t r = begin; r < end; ++r) bytes += rows[r].name.size();
  buf.reserve(sizeof(C) == 1 ? bytes : bytes + bytes / 2 + 16);
  // Offsets first, pointers afterwards: the buffer may move while it grows.
  struct Span { std::size_t name, name_len, ext, ext_len; };
  std::vector<Span> spans(end - begin);
  for (std::size_t r = begin; r < end; ++r) {
    const Entry& e = rows[r];
    Span& sp = spans[r - begin];
    const std::size_t split = ext_start(e);
    sp.name = buf.size();
    if constexpr (sizeof(C) == 1) {
      append_ascii_folded(buf, e.name);
      sp.name_len = buf.size() - sp.name;
      sp.ext = sp.name + split;  // ASCII folding keeps lengths, so the extension is a suffix
      sp.ext_len = e.name.size() - split;
    } else {
      append_folded(buf, e.name);
      sp.name_len = buf.size() - sp.name;
      sp.ext = buf.size();
      if (split < e.name.size()) append_folded(buf, std::string_view(e.name).substr(split));
      sp.ext_len = buf.size() - sp.ext;
    }
  }
  const C* base = buf.data();
  for (std::size_t r = begin; r < end; ++r) {
    const Entry& e = rows[r];
    const Span& sp = spans[r - begin];
    keys[r] = Key<C>{base + sp.name,
                     base + sp.ext,
                     e.size,
                     e.mtime,
                     static_cast<std::uint32_t>(sp.name_len),
                     static_cast<std::uint32_t>(sp.ext_len),
                     static_cast<std::uint32_t>(r),
                     group_of(e.kind)};
  }
}

template <typename C>
void sort_with(std::vector<Entry>& rows, bool desc, Column column) {
  const std::size_t n = rows.size();
  const unsigned workers = worker_count(n);
  std::vector<std::vector<C>> buffers(workers);
  std::vector<Key<C>> keys(n);
  auto less = [desc, column](const Key<C>& a, const Key<C>& b) {
    return cmp_key(a, b, desc, column) < 0;
  };

  std::vector<std::size_t> bounds(workers + 1);
  for (unsigned w = 0; w <= workers; ++w) bounds[w] = n * w / workers;
  for_chunks(n, workers, [&](unsigned w, std::size_t begin, std::size_t end) {
    build_keys(rows, begin, end, buffers[w], keys.data());
    std::stable_sort(keys.begin() + begin, keys.begin() + end, less);
  });

  // Merge the sorted chunks pairwise; std::merge takes equal keys from the
  // left run first, which keeps the sort stable.
  if (workers > 1) {
    std::vector<Key<C>> other(n);
    std::vector<Key<C>>* src = &keys;
    std::vector<Key<C>>* dst = &other;
    while (bounds.size() > 2) {
      std::vector<std::size_t> next;
      std::vector<std::thread> threads;
      for (std::size_t i = 0; i + 1 < bounds.size(); i += 2) {
        next.push_back(bounds[i]);
        const std::size_t lo = bounds[i], mid = bounds[i + 1];
        const std::size_t hi = i + 2 < bounds.size() ? bounds[i + 2] : mid;
        threads.emplace_back([=, &less] {
          std::merge(src->begin() + lo, src->begin() + mid, src->begin() + mid, src->begin() + hi,
                     dst->begin() + lo, less);
        });
        if (i + 2 >= bounds.size()) break;
      }
      next.push_back(n);
      for (auto& t : threads) t.join();
      std::swap(src, dst);
      bounds = std::move(next);
    }
    if (src != &keys) keys.swap(*src);
  }

  std::vector<Entry> out(n);
  for_chunks(n, workers, [&](unsigned, std::size_t begin, std::size_t end) {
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
