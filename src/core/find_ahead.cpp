#include "core/find_ahead.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/find.hpp"
#include "core/paths.hpp"

namespace ks_core::find {

namespace {

constexpr std::size_t kBufferSize = MAX_CONTENT_BYTES + 1;
// Files are read this much at a time, and each part is searched while it is
// still in the cache.
constexpr std::size_t kChunk = 128 * 1024;
// A sleeping helper is woken once this many files wait for one.
constexpr std::uint64_t kWakeAt = 8;

enum class Read { Whole, Refused, NoDescriptor };

bool short_of_descriptors(int err) { return err == EMFILE || err == ENFILE; }

// Reads a regular file of at most MAX_CONTENT_BYTES whole into `buffer`
// (room for MAX_CONTENT_BYTES + 1 bytes) and sets `*size`; Refused for
// anything else. Opened without blocking and checked again on the open
// handle, so a file swapped for a FIFO or a device in between is never read.
// Read to its end, whatever its size said: files of /proc and /sys hold more
// than their size tells, and a file may grow while it is read; the byte past
// the limit refuses it. The file is read in parts; `arrived` is called with
// the bytes read so far after each.
template <typename Arrived>
Read read_small_regular(const OpenFolder& folder, const char* name, unsigned char type,
                        char* buffer, std::size_t* size, const Arrived& arrived) {
  struct stat st {};
  if (type != DT_REG) {
    if (type != DT_LNK && type != DT_UNKNOWN) return Read::Refused;  // devices, FIFOs, sockets
    if (folder.stat_entry(name, &st, 0) != 0) return Read::Refused;  // links are followed
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > MAX_CONTENT_BYTES)
      return Read::Refused;
  }
  const int fd = folder.open_entry(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return short_of_descriptors(errno) ? Read::NoDescriptor : Read::Refused;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) <= MAX_CONTENT_BYTES;
  const auto told = static_cast<std::size_t>(st.st_size);
  std::size_t got = 0;
  while (ok) {
    const std::size_t asked = std::min(kBufferSize - got, kChunk);
    const ssize_t n = ::read(fd, buffer + got, asked);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got > MAX_CONTENT_BYTES) {
      ok = false;
      break;
    }
    arrived(got);
    // A short read that ends where the size said is the end: no read more
    // to learn it. Short anywhere else, the file may go on.
    if (static_cast<std::size_t>(n) < asked && got == told) break;
  }
  ::close(fd);
  *size = got;
  return ok ? Read::Whole : Read::Refused;
}

}  // namespace

OpenFolder::OpenFolder(DIR* d, std::string p) : dir(d), path(std::move(p)) {}

OpenFolder::~OpenFolder() { close(); }

void OpenFolder::close() {
  if (dir != nullptr) ::closedir(dir);
  dir = nullptr;
}

int OpenFolder::stat_entry(const char* name, struct stat* st, int flags) const {
  if (dir != nullptr) return ::fstatat(::dirfd(dir), name, st, flags);
  return ::fstatat(AT_FDCWD, paths::join(path, name).c_str(), st, flags);
}

int OpenFolder::open_entry(const char* name, int flags) const {
  if (dir != nullptr) return ::openat(::dirfd(dir), name, flags);
  return ::open(paths::join(path, name).c_str(), flags);
}

ReadAhead::ReadAhead(const ContentTest& test, unsigned helpers)
    : test_(test), slots_(std::make_unique<Slot[]>(kCapacity)), max_helpers_(helpers) {
  helpers_.reserve(helpers);
}

ReadAhead::~ReadAhead() { stop_helpers(); }

bool ReadAhead::has_room(const std::shared_ptr<OpenFolder>& folder) const {
  return produced_ - head_ < kCapacity && (folder == last_ || runs_ < kFolders);
}

void ReadAhead::hand_in(const std::shared_ptr<OpenFolder>& folder, const char* name,
                        unsigned char type, std::uint64_t passed) {
  Task& t = slots_[produced_ % kCapacity].task;
  t.new_run = folder != last_;
  if (t.new_run) {
    ++runs_;
    last_ = folder;
  }
  t.folder = folder;
  t.name.assign(name);
  t.type = type;
  t.passed = passed;
  bool waiting = false, wake = false;
  {
    std::lock_guard lock(mu_);
    ++produced_;
    waiting = produced_ - claimed_ >= kWakeAt;
    wake = waiting && sleeping_ > 0;
  }
  if (wake) {
    wake_.notify_one();
  } else if (waiting && helpers_.size() < max_helpers_) {
    // Helpers start only once files wait for them, so that a search of a
    // few files starts none.
    if (auto t = threads::start("ks-find-ahead", [this] { serve(); })) {
      helpers_.push_back(std::move(*t));
    } else {
      max_helpers_ = helpers_.size();  // fewer helpers: the walk tests what they do not
    }
  }
}

void ReadAhead::run(Slot& slot, char* buffer) {
  const Task& t = slot.task;
  std::size_t size = 0;
  ContentTest::Progress progress;
  const auto arrived = [&](std::size_t got) {
    test_.feed(std::string_view(buffer, got), progress);
  };
  const Read read = read_small_regular(*t.folder, t.name.c_str(), t.type, buffer, &size, arrived);
  Answer answer = Answer::Miss;
  if (read == Read::NoDescriptor) {
    answer = Answer::NoDescriptor;
  } else if (read == Read::Whole && test_.finish(std::string_view(buffer, size), progress)) {
    answer = Answer::Hit;
  }
  slot.answer.store(answer, std::memory_order_release);
  slot.answer.notify_one();
}

void ReadAhead::serve() {
  auto buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
  std::unique_lock lock(mu_);
  for (;;) {
    if (!stopping_ && claimed_ == produced_) {
      ++sleeping_;
      wake_.wait(lock, [&] { return stopping_ || claimed_ < produced_; });
      --sleeping_;
    }
    if (stopping_) return;
    Slot& slot = slots_[claimed_++ % kCapacity];
    // Files enough for another helper: wake one, so the walk does not pay
    // for every wake-up.
    const bool more = sleeping_ > 0 && produced_ - claimed_ >= kWakeAt;
    lock.unlock();
    if (more) wake_.notify_one();
    run(slot, buffer.get());
    lock.lock();
  }
}

const ReadAhead::Task* ReadAhead::front(bool wait, Answer* answer) {
  if (empty()) return nullptr;
  Slot& head = slots_[head_ % kCapacity];
  for (;;) {
    const Answer known = head.answer.load(std::memory_order_acquire);
    if (known != Answer::Unknown) {
      *answer = known;
      return &head.task;
    }
    if (!wait) return nullptr;
    std::unique_lock lock(mu_);
    if (claimed_ < produced_) {
      // Nobody has taken the oldest untested file yet: test it here.
      Slot& slot = slots_[claimed_++ % kCapacity];
      lock.unlock();
      run(slot, own_buffer());
      continue;
    }
    lock.unlock();
    head.answer.wait(Answer::Unknown, std::memory_order_acquire);
  }
}

Answer ReadAhead::retest_front() {
  Slot& head = slots_[head_ % kCapacity];
  run(head, own_buffer());
  return head.answer.load(std::memory_order_acquire);
}

char* ReadAhead::own_buffer() {
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
  return buffer_.get();
}

void ReadAhead::pop() {
  Slot& head = slots_[head_ % kCapacity];
  if (head.task.new_run) --runs_;
  head.task.folder.reset();
  head.answer.store(Answer::Unknown, std::memory_order_relaxed);
  ++head_;
}

void ReadAhead::stop_helpers() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  helpers_.clear();  // joins them
  max_helpers_ = 0;
  std::lock_guard lock(mu_);
  stopping_ = false;
}

void ReadAhead::close_folders() {
  for (std::uint64_t i = head_; i < produced_; ++i) {
    if (auto& folder = slots_[i % kCapacity].task.folder) folder->close();
  }
}

}  // namespace ks_core::find
