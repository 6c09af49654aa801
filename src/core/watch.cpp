#include "core/watch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/paths.hpp"
#include "core/text.hpp"

namespace ks_core::watch {

namespace {

std::string resolve(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string out(real);
  std::free(real);
  return out;
}

bool contains_path(const std::vector<std::string>& list, const std::string& path) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& p) { return paths::same_path(p, path); });
}

template <typename T>
auto find_path(std::vector<std::pair<std::string, T>>& list, const std::string& path) {
  return std::find_if(list.begin(), list.end(), [&](const auto& e) { return paths::same_path(e.first, path); });
}

}  // namespace

void DirWatch::set_dirs(const std::vector<std::string>& wanted) {
  std::vector<Watched> next;
  for (const auto& path : wanted) {
    const bool dup = std::any_of(next.begin(), next.end(),
                                 [&](const Watched& w) { return paths::same_path(w.path, path); });
    if (!dup) next.push_back({path, resolve(path)});
  }
  const bool same = next.size() == watched_.size() &&
                    std::equal(next.begin(), next.end(), watched_.begin(), [](const Watched& a, const Watched& b) {
                      return paths::same_path(a.path, b.path);
                    });
  if (same) return;
  auto has_canonical = [](const std::vector<Watched>& list, const std::string& c) {
    return std::any_of(list.begin(), list.end(), [&](const Watched& w) { return paths::same_path(w.canonical, c); });
  };
  for (const auto& old : watched_) {
    if (!has_canonical(next, old.canonical)) source_->remove(old.canonical);
  }
  for (const auto& now : next) {
    // A folder that cannot be watched is still followed through its signature.
    if (!has_canonical(watched_, now.canonical)) (void)source_->add(now.canonical);
  }
  watched_ = std::move(next);
}

std::vector<std::string> DirWatch::drain() {
  std::vector<std::string> touched;
  for (const auto& note : source_->take()) {
    if (note.error) continue;
    for (const auto& path : note.paths) {
      const auto up = paths::parent(path);
      for (const auto& w : watched_) {
        const bool hit = paths::same_path(path, w.path) || paths::same_path(path, w.canonical) ||
                         (up && (paths::same_path(*up, w.path) || paths::same_path(*up, w.canonical)));
        if (hit && !contains_path(touched, w.path)) touched.push_back(w.path);
      }
    }
  }
  return touched;
}

std::vector<std::string> dir_signature(const std::string& folder) {
  std::vector<std::string> lines;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return lines;
  const int dfd = ::dirfd(dir);
  while (const dirent* ent = ::readdir(dir)) {
    const char* raw = ent->d_name;
    if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0))) continue;
    std::string line = text::lossy_utf8(raw);
    struct stat st{};
    if (::fstatat(dfd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      line += "\t?\t0\t0";
    } else {
      const char kind = S_ISLNK(st.st_mode) ? 'l' : S_ISDIR(st.st_mode) ? 'd' : 'f';
      const long long secs = st.st_mtim.tv_sec > 0 ? static_cast<long long>(st.st_mtim.tv_sec) : 0;
      line += '\t';
      line += kind;
      line += '\t' + std::to_string(static_cast<unsigned long long>(st.st_size)) + '\t' + std::to_string(secs);
    }
    lines.push_back(std::move(line));
  }
  ::closedir(dir);
  std::sort(lines.begin(), lines.end());
  return lines;
}

void WatchLoop::pass(Clock::time_point now) {
  watch_.set_dirs(dirs_());
  const auto& watched = watch_.watched();

  std::vector<std::pair<std::string, Signature>> current;
  current.reserve(watched.size());
  for (const auto& w : watched) current.emplace_back(w.path, dir_signature(w.canonical));

  auto add_pending = [&](const std::string& path) {
    if (!contains_path(pending_, path)) pending_.push_back(path);
  };
  for (const auto& path : watch_.drain()) {
    auto stored = find_path(stored_, path);
    auto cur = find_path(current, path);
    // A notification whose folder looks the same as before changed nothing
    // that a listing shows (permissions, a rewrite of the same size).
    if (stored != stored_.end() && cur != current.end() && stored->second == cur->second) continue;
    add_pending(path);
  }
  for (auto& [path, sig] : current) {
    auto stored = find_path(stored_, path);
    if (stored != stored_.end() && stored->second != sig) add_pending(path);
  }
  for (auto& [path, sig] : current) {
    if (find_path(stored_, path) == stored_.end()) stored_.emplace_back(path, sig);
  }
  std::erase_if(stored_, [&](const auto& e) { return find_path(current, e.first) == current.end(); });

  if (pending_.empty()) {
    first_pending_.reset();
    return;
  }
  if (!first_pending_) first_pending_ = now;
  if (hold_->get() || now - *first_pending_ < SETTLE) return;

  std::vector<std::string> taken = std::move(pending_);
  pending_.clear();
  first_pending_.reset();
  const ReloadOutcome outcome = reload_(taken);
  switch (outcome.kind) {
    case ReloadOutcome::Kind::Failed:
      // The stored signatures stay, so a folder that still differs is retried.
      std::fprintf(stderr, "ks-core: refresh failed (%s)\n", outcome.error.display().c_str());
      break;
    case ReloadOutcome::Kind::Nothing:
      std::erase_if(stored_, [&](const auto& e) { return contains_path(taken, e.first); });
      break;
    case ReloadOutcome::Kind::Emitted:
      for (const auto& path : taken) {
        auto stored = find_path(stored_, path);
        auto cur = find_path(current, path);
        if (stored != stored_.end() && cur != current.end()) stored->second = cur->second;
      }
      break;
  }
}

std::shared_ptr<RefreshHold> spawn_watch_thread(OpenSource open, WatchLoop::DirsFn dirs,
                                                WatchLoop::ReloadFn reload,
                                                std::shared_ptr<RefreshHold> hold) {
  if (!hold) hold = std::make_shared<RefreshHold>();
  try {
    std::thread([hold, open = std::move(open), dirs = std::move(dirs),
                 reload = std::move(reload)]() mutable {
      ::pthread_setname_np(::pthread_self(), "ks-dir-watch");
      auto source = open();
      if (!source) {
        std::fprintf(stderr, "ks-core: directory watch unavailable (%s)\n",
                     source.error().display().c_str());
        return;
      }
      WatchLoop loop(DirWatch(std::move(*source)), hold, std::move(dirs), std::move(reload));
      for (;;) {
        loop.pass(WatchLoop::Clock::now());
        std::this_thread::sleep_for(PERIOD);
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread nothing is watched; the hold still works.
  }
  return hold;
}

}  // namespace ks_core::watch
