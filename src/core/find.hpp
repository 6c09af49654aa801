// Find files: a background, depth-first walk of one folder tree for entries
// whose names match a wildcard mask or a regular expression (RE2) and,
// optionally, regular files that contain a text.
//
// `start` runs one search on a thread of its own and returns a `FindHandle` at
// once; a content search also has files read and tested ahead of its walk by
// a few helper threads of its own (find_ahead.hpp), and still publishes its
// hits in walk order. The search publishes each hit as soon as it is found
// (the hit list and the error text sit behind their own mutexes, the
// counters and flags are atomics), so a poll from the command thread never
// waits on the walk. The walk never takes the workspace lock, stops at a
// cancel within one entry, stops by itself at 400 hits, goes at most 32
// folders deep, never enters a link to a folder, and never opens anything but
// regular files for the content test (FIFOs and devices are never read),
// each read to its end (up to the 1 MiB cap) whatever its size says.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/model.hpp"
#include "core/threads.hpp"

namespace re2 {
class RE2;
}

namespace ks_core::find {

inline constexpr std::size_t MAX_HITS = 400;
inline constexpr int MAX_DEPTH = 32;
inline constexpr std::uint64_t MAX_CONTENT_BYTES = 1048576;

struct FindQuery {
  std::string mask;     // wildcard mask, or a regular expression with `regex`; empty: every name
  std::string content;  // when not empty, only regular files containing it are hits
  bool case_sensitive = false;
  bool subfolders = true;
  bool regex = false;
};

// Texts are lossy UTF-8; `parent` is the folder holding the hit.
struct FindHit {
  std::string path;
  std::string name;
  std::string parent;
  bool operator==(const FindHit&) const = default;
};

// JSON object {"path", "name", "parent"} in this order.
void to_json(nlohmann::ordered_json& out, const FindHit& hit);

// Shared between the search thread and its handle.
struct Job {
  std::mutex hits_mu;
  std::vector<FindHit> hits;
  std::mutex error_mu;
  std::string error;
  std::atomic<std::uint64_t> scanned{0};
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};
  // Called on the search thread after each hit is published, with no lock
  // held; empty in the program (tests use it to pause the walk).
  std::function<void()> after_hit;
};

struct FindPoll {
  std::vector<FindHit> hits;  // every hit so far, in the order found
  std::string error;
  bool done = false;
  std::uint64_t scanned = 0;
};

class FindHandle {
 public:
  explicit FindHandle(std::shared_ptr<Job> job) : job_(std::move(job)) {}
  // Copies the hits (under their mutex), then the error (under its own).
  FindPoll poll() const;
  void cancel() const { job_->cancel.store(true); }

 private:
  std::shared_ptr<Job> job_;
};

// Starts the search on a thread of its own, kept in `group` when given (its
// stop request cancels the search), else running by itself until it ends.
FindHandle start(std::string root, FindQuery query, threads::Group* group = nullptr);

// The whole search on the calling thread, as the search thread runs it;
// sets done at the end.
void run_search(Job& job, const std::string& root, const FindQuery& query);

// The recursive search of one folder. Fails with the system error's text
// when the folder at depth 0 cannot be read, and, once the walk is done, with
// a count of the folders and files it could not open for want of a
// descriptor: short of them, it goes on holding one at a time rather than
// skip anything silently.
model::Expected<void> walk(Job& job, const std::string& folder, const FindQuery& query,
                           const re2::RE2* expression, int depth);

}  // namespace ks_core::find
