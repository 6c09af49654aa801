#include "core/find.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "core/find_ahead.hpp"
#include "core/find_match.hpp"
#include "core/masks.hpp"
#include "core/model.hpp"
#include "core/parallel.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"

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

bool short_of_descriptors(int err) { return err == EMFILE || err == ENFILE; }

bool is_dot_or_dot_dot(const char* n) {
  return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

// The entries of one folder of the walk, read from its open stream as the
// walk goes, or held in memory once the walk runs short of descriptors and
// closes the folder.
class Entries {
 public:
  explicit Entries(std::shared_ptr<OpenFolder> folder) : folder_(std::move(folder)) {}

  // The next entry (never "." or ".."); false after the last. `*name` stays
  // valid until the next call, or until keep_and_close for an open folder.
  bool next(const char** name, unsigned char* type) {
    if (!in_memory_) {
      while (const dirent* ent = ::readdir(folder_->dir)) {
        if (is_dot_or_dot_dot(ent->d_name)) continue;
        *name = ent->d_name;
        *type = ent->d_type;
        return true;
      }
      return false;
    }
    if (next_ >= names_.size()) return false;
    *type = static_cast<unsigned char>(names_[next_]);
    *name = names_.c_str() + next_ + 1;
    next_ += std::strlen(*name) + 2;
    return true;
  }

  // Reads the entries not taken yet into memory and closes the folder.
  void keep_and_close() {
    if (in_memory_) return;
    while (const dirent* ent = ::readdir(folder_->dir)) {
      if (is_dot_or_dot_dot(ent->d_name)) continue;
      names_.push_back(static_cast<char>(ent->d_type));
      names_.append(ent->d_name);
      names_.push_back('\0');
    }
    in_memory_ = true;
    folder_->close();
  }

 private:
  std::shared_ptr<OpenFolder> folder_;
  std::string names_;  // per entry: its type byte, its name, a NUL
  std::size_t next_ = 0;
  bool in_memory_ = false;
};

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
  // Short of descriptors, the walk goes on holding as few as it can: no
  // helpers, every folder read whole and closed at once, entries reached by
  // their paths. Folders and files that it still cannot open are counted.
  bool lean = false;
  std::vector<Entries*> levels;  // the folders the walk is in, outermost first
  std::uint64_t unsearched = 0;
  int short_errno = 0;
};

// Goes on with a walk that holds at most one descriptor at a time.
void go_lean(Search& s) {
  if (s.lean) return;
  s.lean = true;
  if (s.ahead) s.ahead->stop_helpers();
  for (Entries* level : s.levels) level->keep_and_close();
  if (s.ahead) s.ahead->close_folders();
}

void count_unsearched(Search& s, int err) {
  ++s.unsearched;
  s.short_errno = err;
}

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
  Answer answer = Answer::Unknown;
  const ReadAhead::Task* t = s.ahead->front(wait, &answer);
  if (t == nullptr) return false;
  if (s.job.cancel.load(std::memory_order_relaxed) || capped(s.job)) {
    s.stopped = true;
    return false;
  }
  if (answer == Answer::NoDescriptor) {
    // The file was never read: with fewer descriptors held, once more.
    go_lean(s);
    answer = s.ahead->retest_front();
    if (answer == Answer::NoDescriptor) count_unsearched(s, EMFILE);
  }
  s.job.scanned.fetch_add(t->passed + 1, std::memory_order_relaxed);
  if (answer == Answer::Hit) {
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
  if (!s.ahead->has_room(folder)) {
    // Publishing may close the folder's stream, and `raw` with it.
    const std::string name(raw);
    while (!s.ahead->has_room(folder) && !s.stopped) publish_next(s, true);
    if (s.stopped) return;
    s.ahead->hand_in(folder, name.c_str(), type, std::exchange(s.passed, 0));
  } else {
    s.ahead->hand_in(folder, raw, type, std::exchange(s.passed, 0));
  }
  // A lean walk tests each file as it comes, no helper being there to.
  while (publish_next(s, s.lean)) {
  }
}

// Opens a folder of the walk; -1 with errno set when it cannot. Short of
// descriptors, the walk goes lean and tries once more.
int open_folder(Search& s, const std::string& folder) {
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int fd = ::open(folder.c_str(), flags);
  if (fd < 0 && short_of_descriptors(errno) && !s.lean) {
    go_lean(s);
    fd = ::open(folder.c_str(), flags);
  }
  return fd;
}

model::Expected<void> walk_folder(Search& s, const std::string& folder, int depth) {
  Job& job = s.job;
  if (depth > MAX_DEPTH || job.cancel.load(std::memory_order_relaxed) || s.stopped) return {};
  const int fd = open_folder(s, folder);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (depth == 0) return std::unexpected(model::os_error_text(err));
    // A folder that cannot be read is skipped, but not one that only wanted
    // a descriptor: that is told at the end.
    if (short_of_descriptors(err)) count_unsearched(s, err);
    return {};
  }
  const auto open = std::make_shared<OpenFolder>(dir, folder);
  open->text = text::lossy_utf8(folder);
  Entries entries(open);
  if (s.lean) entries.keep_and_close();
  s.levels.push_back(&entries);
  const char* raw = nullptr;
  unsigned char type = 0;
  while (entries.next(&raw, &type)) {
    if (job.cancel.load(std::memory_order_relaxed) || s.stopped) break;
    // A content search checks the cap as it publishes.
    if (!s.content && capped(job)) break;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (open->stat_entry(raw, &st, AT_SYMLINK_NOFOLLOW) == 0) {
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
    // Only the starting folder fails the walk: one below is skipped inside.
    if (is_dir && s.query.subfolders) (void)walk_folder(s, paths::join(folder, raw), depth + 1);
  }
  s.levels.pop_back();
  return {};
}

// The threads that read files ahead of the walk besides its own: one per
// core the process may use, up to eight in all.
unsigned reader_helpers() { return parallel::workers_for(std::size_t{1} << 20, 1) - 1; }

}  // namespace

model::Expected<void> walk(Job& job, const std::string& folder, const FindQuery& query,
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
  if (result && s.unsearched > 0) {
    return std::unexpected(
        std::to_string(s.unsearched) +
        " folders or files could not be searched: " + model::os_error_text(s.short_errno));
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

FindHandle start(std::string root, FindQuery query, threads::Group* group) {
  auto job = std::make_shared<Job>();
  // The search holds all it uses and stops at the cancel flag, which a stop
  // request raises.
  auto search = [job, root = std::move(root), query = std::move(query)](std::stop_token stop) {
    std::stop_callback cancel(stop, [&job] { job->cancel.store(true); });
    run_search(*job, root, query);
  };
  model::Expected<void, threads::Unstarted> started;
  if (group != nullptr) {
    started = group->start("ks-find", std::move(search));
  } else if (auto thread = threads::start("ks-find", std::move(search))) {
    thread->detach();
  } else {
    started = std::unexpected(thread.error());
  }
  if (!started) {
    std::lock_guard lock(job->error_mu);
    job->error = "The search could not be started: " + started.error().text;
    job->done.store(true);
  }
  return FindHandle(job);
}

}  // namespace ks_core::find
