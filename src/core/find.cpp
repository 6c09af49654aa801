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
#include <utility>

#include "core/find_ahead.hpp"
#include "core/find_match.hpp"
#include "core/masks.hpp"
#include "core/model.hpp"
#include "core/parallel.hpp"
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
  // A content search: its test and the files read ahead of the walk.
  std::optional<ContentTest> content;
  std::unique_ptr<ReadAhead> ahead;
  std::uint64_t passed = 0;  // entries examined since the last file handed to `ahead`
  bool stopped = false;      // the cap or a cancel was met while publishing
};

bool name_passes(const Search& s, const std::string& name) {
  if (s.expression != nullptr) return re2::RE2::PartialMatch(name, *s.expression);
  if (!s.mask) return true;  // an empty mask passes every name
  return s.mask->matches(name);
}

bool capped(Job& job) {
  std::lock_guard lock(job.hits_mu);
  return job.hits.size() >= MAX_HITS;
}

void publish_hit(Job& job, FindHit hit) {
  {
    std::lock_guard lock(job.hits_mu);
    job.hits.push_back(std::move(hit));
  }
  if (job.after_hit) job.after_hit();
}

FindHit hit_at(const std::string& folder, const std::string& folder_text, const char* raw,
               std::string name) {
  return FindHit{text::lossy_utf8(paths::join(folder, raw)), std::move(name), folder_text};
}

// Publishes the oldest file handed to the readers once its answer is known,
// with the entries examined before it, exactly as a walk that tested each
// file in turn would have: the cancel and the cap are checked first.
// False when nothing was published.
bool publish_next(Search& s, bool wait) {
  bool hit = false;
  const ReadAhead::Task* t = s.ahead->front(wait, &hit);
  if (t == nullptr) return false;
  if (s.job.cancel.load(std::memory_order_relaxed) || capped(s.job)) {
    s.stopped = true;
    return false;
  }
  s.job.scanned.fetch_add(t->passed + 1, std::memory_order_relaxed);
  if (hit) {
    const OpenFolder& f = *t->folder;
    publish_hit(s.job, hit_at(f.path, f.text, t->name.c_str(), text::lossy_utf8(t->name)));
  }
  s.ahead->pop();
  return true;
}

// Publishes every pending file, waiting for their answers.
void drain(Search& s) {
  while (!s.stopped && publish_next(s, true)) {
  }
}

void hand_in(Search& s, const std::shared_ptr<OpenFolder>& folder, const char* raw,
             unsigned char type) {
  while (!s.ahead->has_room(folder) && !s.stopped) publish_next(s, true);
  if (s.stopped) return;
  s.ahead->hand_in(folder, raw, type, std::exchange(s.passed, 0));
  while (publish_next(s, false)) {
  }
}

std::expected<void, std::string> walk_folder(Search& s, const std::string& folder, int depth) {
  Job& job = s.job;
  if (depth > MAX_DEPTH || job.cancel.load(std::memory_order_relaxed) || s.stopped) return {};
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (depth == 0) return std::unexpected(model::os_error_text(err));
    return {};
  }
  const auto open = std::make_shared<OpenFolder>(dir, folder);
  open->text = text::lossy_utf8(folder);
  const int dir_fd = open->fd();
  while (const dirent* ent = ::readdir(dir)) {
    if (job.cancel.load(std::memory_order_relaxed) || s.stopped) break;
    // A content search checks the cap as it publishes.
    if (!s.content && capped(job)) break;
    const char* raw = ent->d_name;
    if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0))) continue;
    unsigned char type = ent->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir_fd, raw, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode)   ? DT_DIR
               : S_ISLNK(st.st_mode) ? DT_LNK
               : S_ISREG(st.st_mode) ? DT_REG
                                     : DT_FIFO;  // any other special file
      }
    }
    const bool is_dir = type == DT_DIR;
    // With no mask every name passes, and only a hit needs its text.
    const bool any_name = s.expression == nullptr && !s.mask;
    std::string name = any_name && s.content ? std::string() : text::lossy_utf8(raw);
    const bool passes = any_name || name_passes(s, name);
    if (!s.content) {
      job.scanned.fetch_add(1, std::memory_order_relaxed);
      if (passes) publish_hit(job, hit_at(folder, open->text, raw, std::move(name)));
    } else if (passes && !is_dir && (type == DT_REG || type == DT_LNK || type == DT_UNKNOWN)) {
      hand_in(s, open, raw, type);
    } else {
      ++s.passed;  // never a hit: folders, special files, other names
    }
    if (is_dir && s.query.subfolders) (void)walk_folder(s, paths::join(folder, raw), depth + 1);
  }
  return {};
}

// The threads that read files ahead of the walk besides its own: one per
// core the process may use, up to eight in all.
unsigned reader_helpers() { return parallel::workers_for(std::size_t{1} << 20, 1) - 1; }

}  // namespace

std::expected<void, std::string> walk(Job& job, const std::string& folder, const FindQuery& query,
                                      const re2::RE2* expression, int depth) {
  Search s{job, query, expression, std::nullopt, std::nullopt, nullptr};
  if (expression == nullptr && !query.mask.empty())
    s.mask.emplace(query.mask, query.case_sensitive);
  if (!query.content.empty()) {
    s.content.emplace(query.content, query.case_sensitive);
    s.ahead = std::make_unique<ReadAhead>(*s.content, reader_helpers());
  }
  auto result = walk_folder(s, folder, depth);
  if (s.content) {
    drain(s);
    // The entries examined after the last file tested, unless the walk had
    // already stopped before them.
    if (!s.stopped && !job.cancel.load() && !capped(job)) job.scanned.fetch_add(s.passed);
    s.ahead.reset();
  }
  return result;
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
    std::thread([job, root = std::move(root), query = std::move(query)] {
      run_search(*job, root, query);
    }).detach();
  } catch (const std::system_error& e) {
    std::lock_guard lock(job->error_mu);
    job->error = std::string("The search could not be started: ") + e.what();
    job->done.store(true);
  }
  return FindHandle(job);
}

}  // namespace ks_core::find
