#include "core/find.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "core/masks.hpp"
#include "core/model.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace ks_core::find {

void to_json(nlohmann::ordered_json& out, const FindHit& hit) {
  out = nlohmann::ordered_json{{"path", hit.path}, {"name", hit.name}, {"parent", hit.parent}};
}

FindPoll FindHandle::poll() const {
  FindPoll out;
  {
    std::lock_guard lock(job_->hits_mu);
    out.hits = job_->hits;
  }
  {
    std::lock_guard lock(job_->error_mu);
    out.error = job_->error;
  }
  out.done = job_->done.load();
  out.scanned = job_->scanned.load();
  return out;
}

namespace {

// Everything a walk needs that does not change from folder to folder.
struct Search {
  Job& job;
  const FindQuery& query;
  const re2::RE2* expression;
  std::optional<ops::Mask> mask;  // prepared once; none for an empty mask or an expression
  std::string needle;             // the content text, lower-cased unless case-sensitive
};

bool name_passes(const Search& s, const std::string& name) {
  if (s.expression != nullptr) return re2::RE2::PartialMatch(name, *s.expression);
  if (!s.mask) return true;  // an empty mask passes every name
  return s.mask->matches(name);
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

bool contains(std::string_view hay, std::string_view needle) {
  return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

// Reads a regular file of at most MAX_CONTENT_BYTES whole; false for anything
// else. Opened without blocking and checked again on the open handle, so a
// file swapped for a FIFO or a device in between is never read.
bool read_small_regular(int dir_fd, const char* name, unsigned char type, std::string* out) {
  struct stat st{};
  if (type != DT_REG) {
    if (type != DT_LNK && type != DT_UNKNOWN) return false;  // devices, FIFOs, sockets
    if (::fstatat(dir_fd, name, &st, 0) != 0) return false;  // links are followed
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > MAX_CONTENT_BYTES) return false;
  }
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) <= MAX_CONTENT_BYTES;
  if (ok) {
    // One byte more than the size, so a file that grew past the limit shows.
    out->resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    while (got < out->size()) {
      const ssize_t n = ::read(fd, out->data() + got, out->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      const std::size_t asked = out->size() - got;
      got += static_cast<std::size_t>(n);
      if (got > MAX_CONTENT_BYTES) {
        ok = false;
        break;
      }
      if (static_cast<std::size_t>(n) < asked) break;  // a short read of a regular file is its end
    }
    out->resize(got);
  }
  ::close(fd);
  return ok;
}

bool content_passes(const Search& s, int dir_fd, const char* name, unsigned char type, std::string* buf) {
  if (!read_small_regular(dir_fd, name, type, buf)) return false;
  const std::string_view data(*buf);
  // Cheapest test first: a case-sensitive text that is not there decides it.
  if (s.query.case_sensitive && !contains(data, s.needle)) return false;
  if (std::memchr(data.data(), 0, data.size()) != nullptr) return false;
  const std::size_t ascii = ascii_prefix(data);
  const bool all_ascii = ascii == data.size();
  if (!all_ascii && !text::is_valid_utf8(data.substr(ascii))) return false;
  if (s.query.case_sensitive) return true;
  if (all_ascii) {
    // Full lower-casing of ASCII text is ASCII lower-casing.
    for (char& c : *buf) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return contains(*buf, s.needle);
  }
  return contains(text::lower(data), s.needle);
}

std::expected<void, std::string> walk_folder(Search& s, const std::string& folder, int depth) {
  Job& job = s.job;
  if (depth > MAX_DEPTH || job.cancel.load(std::memory_order_relaxed)) return {};
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (depth == 0) return std::unexpected(model::os_error_text(err));
    return {};
  }
  const int dir_fd = ::dirfd(dir);
  const std::string folder_text = text::lossy_utf8(folder);
  std::string buf;
  while (const dirent* ent = ::readdir(dir)) {
    if (job.cancel.load(std::memory_order_relaxed)) break;
    {
      std::lock_guard lock(job.hits_mu);
      if (job.hits.size() >= MAX_HITS) break;
    }
    const char* raw = ent->d_name;
    if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0))) continue;
    job.scanned.fetch_add(1, std::memory_order_relaxed);
    unsigned char type = ent->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st{};
      if (::fstatat(dir_fd, raw, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode)    ? DT_DIR
               : S_ISLNK(st.st_mode)  ? DT_LNK
               : S_ISREG(st.st_mode)  ? DT_REG
                                      : DT_FIFO;  // any other special file
      }
    }
    const bool is_dir = type == DT_DIR;
    const std::string name = text::lossy_utf8(raw);
    if (name_passes(s, name)) {
      const bool hit = s.query.content.empty() || (!is_dir && content_passes(s, dir_fd, raw, type, &buf));
      if (hit) {
        FindHit h{text::lossy_utf8(paths::join(folder, raw)), name, folder_text};
        {
          std::lock_guard lock(job.hits_mu);
          job.hits.push_back(std::move(h));
        }
        if (job.after_hit) job.after_hit();
      }
    }
    if (is_dir && s.query.subfolders) (void)walk_folder(s, paths::join(folder, raw), depth + 1);
  }
  ::closedir(dir);
  return {};
}

Search make_search(Job& job, const FindQuery& query, const re2::RE2* expression) {
  Search s{job, query, expression, std::nullopt, query.content};
  if (expression == nullptr && !query.mask.empty()) s.mask.emplace(query.mask, query.case_sensitive);
  if (!query.case_sensitive) s.needle = text::lower(query.content);
  return s;
}

}  // namespace

std::expected<void, std::string> walk(Job& job, const std::string& folder, const FindQuery& query,
                                      const re2::RE2* expression, int depth) {
  Search s = make_search(job, query, expression);
  return walk_folder(s, folder, depth);
}

void run_search(Job& job, const std::string& root, const FindQuery& query) {
  std::unique_ptr<re2::RE2> expression;
  if (query.regex && !query.mask.empty()) {
    re2::RE2::Options options;
    options.set_case_sensitive(query.case_sensitive);
    options.set_log_errors(false);
    expression = std::make_unique<re2::RE2>(query.mask, options);
    if (!expression->ok()) {
      {
        std::lock_guard lock(job.error_mu);
        job.error = expression->error();
      }
      job.done.store(true);
      return;
    }
  }
  if (auto r = walk(job, root, query, expression.get(), 0); !r) {
    std::lock_guard lock(job.error_mu);
    job.error = r.error();
  }
  job.done.store(true);
}

FindHandle start(std::string root, FindQuery query) {
  auto job = std::make_shared<Job>();
  try {
    std::thread([job, root = std::move(root), query = std::move(query)] { run_search(*job, root, query); })
        .detach();
  } catch (const std::system_error& e) {
    std::lock_guard lock(job->error_mu);
    job->error = std::string("The search could not be started: ") + e.what();
    job->done.store(true);
  }
  return FindHandle(job);
}

}  // namespace ks_core::find
