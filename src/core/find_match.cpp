#include "core/find_match.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/text.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ks_core::find {

namespace {

constexpr AsciiLowerSource kAsciiLowerSources[] = {
    {"\xC4\xB0", 'i'},      // U+0130 LATIN CAPITAL LETTER I WITH DOT ABOVE
    {"\xE2\x84\xAA", 'k'},  // U+212A KELVIN SIGN
};

bool is_lower_letter(unsigned char c) { return c >= 'a' && c <= 'z'; }

// How common a byte is in text files (source code and prose), roughly: the
// scan looks first for the needle's least common bytes, so that few places
// need a full compare. Any order gives the same answers.
int commonness(unsigned char c, bool fold) {
  static constexpr std::string_view kLetters = "etaoinsrhldcumfpgwybvkxjqz";
  if (c == ' ' || c == '\n' || c == '\t') return 100;
  if (is_lower_letter(c)) return 90 - static_cast<int>(kLetters.find(static_cast<char>(c)));
  if (c >= 'A' && c <= 'Z') {
    const int rank = static_cast<int>(kLetters.find(static_cast<char>(c + 32)));
    return fold ? 90 - rank : 50 - rank;
  }
  if (c >= '0' && c <= '9') return c <= '2' ? 55 : 45;
  if (std::string_view("_(),.;*/-=#\"{}<>:").find(static_cast<char>(c)) != std::string_view::npos) {
    return 58;
  }
  if (c >= 0x20 && c < 0x7F) return 30;
  return 10;  // control bytes and the bytes of non-ASCII characters
}

// Case-folds one byte for the in-place compare: ASCII capitals to small letters.
unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool same_at(const unsigned char* hay, std::string_view needle, bool fold) {
  const auto* n = reinterpret_cast<const unsigned char*>(needle.data());
  if (!fold) return std::memcmp(hay, n, needle.size()) == 0;
  for (std::size_t i = 0; i < needle.size(); ++i) {
    if (ascii_lower(hay[i]) != n[i]) return false;
  }
  return true;
}

// One in-place search: `needle` in `hay`, ASCII letters in either case when
// `fold` is set (the needle is then lower case). Places are first picked by
// the needle's bytes at offsets `first` and `second`, many places at a time;
// only the places where both agree are compared in full.
struct Scan {
  const unsigned char* hay;
  std::size_t len;
  std::string_view needle;
  std::size_t first, second;
  unsigned char b1, b2;  // the needle's bytes there
  // Or-ed into the hay's bytes before they are compared with b1 and b2: 0x20
  // makes an ASCII capital small and keeps a small letter, so it is used
  // only where the needle holds a letter.
  unsigned char m1, m2;
  bool fold;

  std::size_t last() const { return len - needle.size(); }  // the last place a match can start
  bool match_at(std::size_t at) const { return at <= last() && same_at(hay + at, needle, fold); }
};

#if defined(__x86_64__)
// Looks at the places from `*p` on, thirty-two at a time while whole vectors
// fit, and stops at the first vector with places where both picked bytes
// agree: answers those places as bits (0 at the end) and leaves `*p` at the
// vector. With `Track` it or-s every byte it passed into `*any`. It calls
// nothing, so that its vectors stay in registers; the full compare happens
// outside.
template <bool Track>
__attribute__((noinline, target("avx2"))) unsigned next32(const Scan& s, std::size_t* p,
                                                          __m256i* any) {
  const __m256i v1 = _mm256_set1_epi8(static_cast<char>(s.b1));
  const __m256i v2 = _mm256_set1_epi8(static_cast<char>(s.b2));
  const __m256i o1 = _mm256_set1_epi8(static_cast<char>(s.m1));
  const __m256i o2 = _mm256_set1_epi8(static_cast<char>(s.m2));
  const std::size_t reach = std::max(s.first, s.second) + 32;
  auto load = [&](std::size_t at) __attribute__((target("avx2"))) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.hay + at));
  };
  __m256i seen = *any;
  unsigned bits = 0;
  std::size_t at = *p;
  for (; at + reach <= s.len; at += 32) {
    if constexpr (Track) seen = _mm256_or_si256(seen, load(at));
    const __m256i x1 = _mm256_or_si256(load(at + s.first), o1);
    const __m256i x2 = _mm256_or_si256(load(at + s.second), o2);
    bits = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(x1, v1), _mm256_cmpeq_epi8(x2, v2))));
    if (bits != 0) break;
  }
  *p = at;
  *any = seen;
  return bits;
}

__attribute__((target("avx2"))) bool any_high(const __m256i* v) {
  return _mm256_movemask_epi8(*v) != 0;
}

// Runs the kernel from `*p` to where whole vectors end; true on a match.
template <bool Track>
bool scan32(const Scan& s, std::size_t* p, unsigned char* seen) {
  __m256i any{};
  while (const unsigned found = next32<Track>(s, p, &any)) {
    for (unsigned bits = found; bits != 0; bits &= bits - 1) {
      if (s.match_at(*p + static_cast<std::size_t>(__builtin_ctz(bits)))) return true;
    }
    *p += 32;
  }
  if (Track && any_high(&any)) *seen |= 0x80;
  return false;
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// Looks for the needle (see Scan). When nothing is found, `*high` tells
// whether the hay holds a byte >= 0x80; it is worked out only with `fold`.
bool find_in_place(std::string_view hay, std::string_view needle, std::size_t first,
                   std::size_t second, bool fold, bool* high) {
  const auto b1 = static_cast<unsigned char>(needle[first]);
  const auto b2 = static_cast<unsigned char>(needle[second]);
  const Scan s{reinterpret_cast<const unsigned char*>(hay.data()),
               hay.size(),
               needle,
               first,
               second,
               b1,
               b2,
               static_cast<unsigned char>(fold && is_lower_letter(b1) ? 0x20 : 0),
               static_cast<unsigned char>(fold && is_lower_letter(b2) ? 0x20 : 0),
               fold};
  std::size_t p = 0;
  unsigned char seen = 0;
#if defined(__x86_64__)
  // Without AVX2 (and on other processors) only the byte loop below runs.
  if (s.len >= needle.size() && has_avx2()) {
    if (fold ? scan32<true>(s, &p, &seen) : scan32<false>(s, &p, &seen)) return true;
  }
#endif
  for (std::size_t at = p; at + needle.size() <= s.len; ++at) {
    if ((s.hay[at + first] | s.m1) == b1 && (s.hay[at + second] | s.m2) == b2 && s.match_at(at)) {
      return true;
    }
  }
  if (fold) {
    for (std::size_t at = p; at < s.len; ++at) seen |= s.hay[at];
  }
  *high = (seen & 0x80) != 0;
  return false;
}

// The length of the leading run of ASCII bytes, eight at a time.
std::size_t ascii_prefix(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// No NUL byte and valid UTF-8: what every hit must be.
bool is_text(std::string_view data) {
  if (std::memchr(data.data(), 0, data.size()) != nullptr) return false;
  const std::size_t ascii = ascii_prefix(data);
  return ascii == data.size() || text::is_valid_utf8(data.substr(ascii));
}

bool contains(std::string_view hay, std::string_view needle) {
  return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace

std::span<const AsciiLowerSource> ascii_lower_sources() { return kAsciiLowerSources; }

ContentTest::ContentTest(std::string_view content, bool case_sensitive)
    : needle_(case_sensitive ? std::string(content) : text::lower(content)),
      fold_(!case_sensitive),
      ascii_needle_(text::is_ascii(needle_)) {
  if (needle_.empty()) return;
  auto rank = [&](std::size_t i) {
    return commonness(static_cast<unsigned char>(needle_[i]), fold_);
  };
  for (std::size_t i = 1; i < needle_.size(); ++i) {
    if (rank(i) < rank(first_)) first_ = i;
  }
  // The second pick: the least common byte at another offset, a different
  // byte where there is one.
  second_ = first_ == 0 && needle_.size() > 1 ? 1 : 0;
  auto better = [&](std::size_t i, std::size_t than) {
    const bool differs = needle_[i] != needle_[first_],
               than_differs = needle_[than] != needle_[first_];
    if (differs != than_differs) return differs;
    return rank(i) < rank(than);
  };
  for (std::size_t i = 0; i < needle_.size(); ++i) {
    if (i != first_ && better(i, second_)) second_ = i;
  }
  if (fold_) {
    for (const AsciiLowerSource& s : kAsciiLowerSources) {
      if (needle_.find(s.letter) != std::string::npos) sources_.push_back(s.utf8);
    }
  }
}

void ContentTest::feed(std::string_view data, Progress& progress) const {
  if (progress.found || data.size() <= progress.searched) return;
  if (needle_.empty() || (fold_ && !ascii_needle_)) {
    // Nothing is looked for in place: only whether the text is all ASCII.
    progress.high = progress.high ||
                    ascii_prefix(data.substr(progress.searched)) != data.size() - progress.searched;
    progress.searched = data.size();
    return;
  }
  // From where a match could end in the new bytes.
  const std::size_t from =
      progress.searched >= needle_.size() - 1 ? progress.searched - (needle_.size() - 1) : 0;
  bool high = false;
  progress.found = find_in_place(data.substr(from), needle_, first_, second_, fold_, &high);
  progress.high = progress.high || high;
  progress.searched = data.size();
}

bool ContentTest::finish(std::string_view data, const Progress& progress) const {
  if (needle_.empty()) return is_text(data);
  if (fold_ && !ascii_needle_) {
    // Lower-cased ASCII text is ASCII: it cannot hold a non-ASCII needle.
    return progress.high && is_text(data) && contains(text::lower(data), needle_);
  }
  // A match found in place lower-cases to the needle, ASCII byte by byte,
  // whatever the rest of the file lower-cases to.
  if (progress.found) return is_text(data);
  // With nothing found in place, the full mapping can only find the needle
  // where a non-ASCII character lower-cases to one of the needle's letters.
  if (!fold_ || !progress.high) return false;
  const bool source = std::any_of(sources_.begin(), sources_.end(), [&](std::string_view s) {
    bool unused = false;
    return find_in_place(data, s, 0, s.size() - 1, false, &unused);
  });
  return source && is_text(data) && contains(text::lower(data), needle_);
}

}  // namespace ks_core::find
