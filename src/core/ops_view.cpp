// The viewer's payloads (text, hex dump, Base64) and the conversions between
// paths and "file://" addresses for drag and drop.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/ops.hpp"
#include "core/text.hpp"
#include "core/trim.hpp"

namespace ks_core::ops {

namespace {

class ViewFile {
 public:
  ~ViewFile() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  std::uint64_t size = 0;
};

// Opens a regular file for the viewer. FIFOs, sockets and devices are refused
// before anything opens them (reading one could block for ever or act on a
// device); O_NONBLOCK and the check on the descriptor close the gap should the
// file be swapped meanwhile.
Status open_view(const std::string& path, const CoreError& folder_error, ViewFile& out) {
  const CoreError not_regular = CoreError::io("That item is not a regular file");
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return model::fail(model::io_err(errno));
  if (S_ISDIR(st.st_mode)) return model::fail(folder_error);
  if (!S_ISREG(st.st_mode)) return model::fail(not_regular);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (out.fd < 0) return model::fail(model::io_err(errno));
  if (::fstat(out.fd, &st) != 0) return model::fail(model::io_err(errno));
  if (S_ISDIR(st.st_mode)) return model::fail(folder_error);
  if (!S_ISREG(st.st_mode)) return model::fail(not_regular);
  return {};
}

// Reads up to `limit` bytes (fewer at the end of the file).
Result<std::string> read_up_to(int fd, std::size_t limit) {
  std::string bytes(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    ssize_t n = ::read(fd, bytes.data() + got, limit - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return model::fail(model::io_err(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// Drops a multi-byte character cut off by the end of `bytes`.
void drop_cut_character(std::string& bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (need > back) bytes.resize(n - back);
    return;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two bytes read as a hexadecimal number: two digits, or '+' and one digit.
int hex_pair(char a, char b) {
  const int lo = hex_value(b);
  if (lo < 0) return -1;
  if (a == '+') return lo;
  const int hi = hex_value(a);
  return hi < 0 ? -1 : hi * 16 + lo;
}

}  // namespace

Result<TextView> read_text(const std::string& path) {
  ViewFile file;
  if (auto opened = open_view(path, CoreError::io("That item is a folder"), file); !opened) {
    return model::fail(opened.error());
  }
  // One byte past the limit tells a file cut short from one that ends there,
  // also where the system reports no size (most of /proc).
  auto bytes = read_up_to(file.fd, VIEW_LIMIT + 1);
  if (!bytes) return model::fail(bytes.error());
  const bool cut = file.size > VIEW_LIMIT || bytes->size() > VIEW_LIMIT;
  if (bytes->size() > VIEW_LIMIT) bytes->resize(VIEW_LIMIT);
  const CoreError not_text = CoreError::not_text();
  for (unsigned char c : *bytes) {
    if (c < 32 && c != '\t' && c != '\n' && c != '\r') return model::fail(not_text);
  }
  if (cut) drop_cut_character(*bytes);
  if (!text::is_valid_utf8(*bytes)) return model::fail(not_text);
  TextView view{std::move(*bytes), file.size};
  if (cut) view.text += "\n\n\u2026 truncated \u2026";
  return view;
}

bool shows_as_hex(const CoreError& refusal) { return refusal.is(CoreError::Mark::NotText); }

Result<std::string> hex_dump(const std::string& path) {
  ViewFile file;
  if (auto opened = open_view(path, model::io_err(EISDIR), file); !opened) {
    return model::fail(opened.error());
  }
  auto bytes = read_up_to(file.fd, VIEW_LIMIT);
  if (!bytes) return model::fail(bytes.error());
  const std::string& data = *bytes;
  std::string out;
  out.reserve((data.size() / 16 + 1) * 78);
  char cell[32];
  for (std::size_t row = 0; row < data.size(); row += 16) {
    std::snprintf(cell, sizeof cell, "%08zx  ", row);
    out += cell;
    for (std::size_t k = 0; k < 16; ++k) {
      if (k == 8) out += ' ';
      if (row + k < data.size()) {
        std::snprintf(cell, sizeof cell, "%02x ", static_cast<unsigned char>(data[row + k]));
        out += cell;
      } else {
        out += "   ";
      }
    }
    out += ' ';
    for (std::size_t k = row; k < row + 16 && k < data.size(); ++k) {
      const auto c = static_cast<unsigned char>(data[k]);
      out += (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
    }
    out += '\n';
  }
  return out;
}

Result<std::string> file_base64(const std::string& path, std::uint64_t limit) {
  ViewFile file;
  if (auto opened = open_view(path, model::io_err(EISDIR), file); !opened) {
    return model::fail(opened.error());
  }
  if (file.size > limit) return model::fail(CoreError::io("too large"));
  // One byte past the limit tells a file that grew since its size was read.
  auto bytes = read_up_to(file.fd, static_cast<std::size_t>(limit) + 1);
  if (!bytes) return model::fail(bytes.error());
  if (bytes->size() > limit) return model::fail(CoreError::io("too large"));
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string& data = *bytes;
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = static_cast<unsigned char>(data[i]) << 16 |
                            static_cast<unsigned char>(data[i + 1]) << 8 |
                            static_cast<unsigned char>(data[i + 2]);
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  if (const std::size_t rest = data.size() - i; rest > 0) {
    std::uint32_t v = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string file_url(std::string_view path) {
  // The path's own bytes are escaped, so a name that is not UTF-8 survives
  // the trip through another program and back.
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out = "file://";
  out.reserve(out.size() + path.size() * 3);
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

std::string path_from_drop(std::string_view dropped) {
  const std::string_view trimmed = text::trim_space(dropped);
  constexpr std::string_view SCHEME = "file://";
  if (!trimmed.starts_with(SCHEME)) return std::string(trimmed);
  std::string_view rest = trimmed.substr(SCHEME.size());
  if (rest.starts_with("localhost/")) rest.remove_prefix(9);
  std::string out;
  out.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size()) {
      if (const int v = hex_pair(rest[i + 1], rest[i + 2]); v >= 0) {
        out += static_cast<char>(v);
        i += 2;
        continue;
      }
    }
    out += rest[i];
  }
  // Decoded bytes are the path as they stand: names need not be UTF-8.
  return out;
}

}  // namespace ks_core::ops
