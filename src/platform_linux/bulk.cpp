/*
 * Lists a folder in two passes. First, getdents64 calls fill one buffer over and over; each
 * filling is decoded into records whose names point into that buffer, and those names are copied
 * into items before the next call overwrites it. Then statx adds type, size and time to each item
 * through the descriptor that is still open, on several threads for a large folder.
 */
#include "platform_linux/bulk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "core/model.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"

namespace ks_platform_linux::bulk {
namespace {

// struct linux_dirent64: u64 d_ino, s64 d_off, u16 d_reclen, u8 d_type, name.
constexpr std::size_t OFF_INO = 0;
constexpr std::size_t OFF_RECLEN = 16;
constexpr std::size_t OFF_TYPE = 18;
// The fields are packed: 8 + 8 + 2 + 1 bytes put the name at 19, with no padding before it.
constexpr std::size_t OFF_NAME = 19;

// Folders at least this large spread their statx calls over a few threads:
// the calls are independent and the kernel serves them in parallel.
constexpr std::size_t PARALLEL_STAT_MIN = 8192;
constexpr unsigned MAX_STAT_THREADS = 4;

BulkError data_error(const char* text) { return {BulkError::Kind::InvalidData, 0, text}; }

BulkError system_error(int code) {
  return {BulkError::Kind::System, code, ks_core::model::os_error_text(code)};
}

// Copying the bytes avoids reading through a pointer that may be misaligned or of the wrong type.
template <typename T>
T load(const std::byte* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

void stat_one(int dir_fd, BulkItem& item) {
  struct statx sx {};
  // A lossy name does not exist on disk, so the raw bytes are used whenever they were kept.
  const std::string& disk = item.raw_name.empty() ? item.name : item.raw_name;
  const unsigned mask = STATX_TYPE | STATX_SIZE | STATX_MTIME;
  if (::statx(dir_fd, disk.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &sx) != 0) {
    item.error = static_cast<std::uint32_t>(errno);
    return;
  }
  // A file system may leave out fields that were asked for, so each is taken only when the
  // returned mask has it. The shift turns mode bits into the d_type numbering: a directory's
  // 0040000 becomes 4, a regular file's 0100000 becomes 8.
  if (sx.stx_mask & STATX_TYPE) item.type = (sx.stx_mode & S_IFMT) >> 12;
  if (sx.stx_mask & STATX_SIZE) item.size = sx.stx_size;
  if (sx.stx_mask & STATX_MTIME)
    item.mtime = saturating_ms(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
}

// Threads write into the items in place, so the vector must not grow while they run. 8191 entries
// stay with one worker; 8192 may use up to four.
void stat_all(int dir_fd, std::vector<BulkItem>& items) {
  const unsigned workers = items.size() < PARALLEL_STAT_MIN
                               ? 1
                               : std::min(ks_core::parallel::usable_cores(), MAX_STAT_THREADS);
  ks_core::parallel::for_chunks(items.size(), workers,
                                [&](unsigned, std::size_t begin, std::size_t end) {
                                  for (std::size_t i = begin; i < end; ++i)
                                    stat_one(dir_fd, items[i]);
                                });
}

}  // namespace

std::int64_t saturating_ms(std::int64_t seconds, std::int64_t nanoseconds) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  std::int64_t ms = 0;
  // Only the sign of the seconds can tell which end was passed: 9223372036854776 s is already too
  // large in milliseconds and gives the maximum.
  if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &ms)) return seconds < 0 ? min : max;
  // The division drops the part below a millisecond: -1 s with 500000000 ns gives -1000 + 500 =
  // -500.
  const std::int64_t extra = nanoseconds / 1000000;
  if (__builtin_add_overflow(ms, extra, &ms)) return extra < 0 ? min : max;
  return ms;
}

BulkResult<void> decode_dirents(std::span<const std::byte> bytes, std::vector<DirentRecord>& out) {
  const std::size_t first = out.size();
  std::size_t cursor = 0;
  auto failed = [&](const char* text) {
    // Records that were in `out` before this call stay; only those added by it are dropped.
    out.resize(first);
    return std::unexpected(data_error(text));
  };
  while (cursor < bytes.size()) {
    // 18 bytes must remain before the length field can be read. Subtracting from the size cannot
    // wrap, as the cursor never passes the end.
    if (bytes.size() - cursor < OFF_RECLEN + 2) return failed("truncated record length");
    const std::byte* rec = bytes.data() + cursor;
    const std::size_t reclen = load<std::uint16_t>(rec + OFF_RECLEN);
    // The lower bound also guarantees progress: a length of 0 would otherwise repeat the same
    // record forever.
    if (reclen < OFF_RECLEN + 2 || reclen > bytes.size() - cursor) {
      return failed("record length out of range");
    }
    if (reclen <= OFF_NAME) return failed("record shorter than attribute set");
    const char* name = reinterpret_cast<const char*>(rec + OFF_NAME);
    const std::size_t room = reclen - OFF_NAME;
    // Records are padded, so the length alone does not end the name: "ab" in a 24-byte record has
    // 5 bytes of room but a length of 2.
    const void* nul = std::memchr(name, 0, room);
    const std::size_t len =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - name) : room;
    out.push_back({load<std::uint64_t>(rec + OFF_INO), std::to_integer<std::uint8_t>(rec[OFF_TYPE]),
                   std::string_view(name, len)});
    cursor += reclen;
  }
  return {};
}

BulkResult<std::vector<BulkItem>> read_bulk(const std::string& path) {
  // open would stop at the NUL and list a different, shorter path.
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(BulkError{BulkError::Kind::InvalidInput, 0, "path contains NUL"});
  }
  ks_core::Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(system_error(errno));

  auto buffer = std::make_unique_for_overwrite<std::byte[]>(BUFFER_BYTES);
  std::vector<DirentRecord> records;
  std::vector<BulkItem> items;
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dir.get(), buffer.get(), BUFFER_BYTES);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    if (got == 0) break;
    // The old records point into the buffer just overwritten, so they must go before decoding.
    records.clear();
    if (auto ok = decode_dirents({buffer.get(), static_cast<std::size_t>(got)}, records); !ok) {
      return std::unexpected(ok.error());
    }
    for (const DirentRecord& r : records) {
      if (r.name.empty() || r.name == "." || r.name == "..") continue;
      BulkItem& item = items.emplace_back();
      if (ks_core::text::is_valid_utf8(r.name)) {
        item.name.assign(r.name);
      } else {
        item.name = ks_core::text::lossy_utf8(r.name);
        item.raw_name.assign(r.name);
      }
    }
  }
  stat_all(dir.get(), items);
  return items;
}

}  // namespace ks_platform_linux::bulk
