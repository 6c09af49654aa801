#include "core/find.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "support/job_fixtures.hpp"

using namespace ks_core::find;
using ks_test::TempDir;

namespace {

FindPoll search_now(const std::string& root, FindQuery q) {
  Job job;
  run_search(job, root, q);
  FindPoll out;
  out.hits = job.hits;
  out.error = job.error;
  out.done = job.done.load();
  out.scanned = job.scanned.load();
  return out;
}

std::set<std::string> names_of(const FindPoll& p) {
  std::set<std::string> out;
  for (const auto& h : p.hits) out.insert(h.name);
  return out;
}

FindQuery mask(std::string m, bool subfolders = true) {
  FindQuery q;
  q.mask = std::move(m);
  q.subfolders = subfolders;
  return q;
}

// What a search found, in a line a child can hand back.
std::string summary(const FindPoll& p) {
  return "done=" + std::to_string(p.done) + " hits=" + std::to_string(p.hits.size()) + " error=[" +
         p.error + "]";
}

// Descriptors this process has open.
int open_descriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
    --n;  // the listing's own
  }
  return n;
}

}  // namespace

TEST(Find, MaskSearchReportsFoldersAndFilesButNeverTheRoot) {
  TempDir t;
  t.write("notes.txt");
  t.write("sub/Deep.TXT");
  t.mkdir("sub/folder.txt");
  t.write("sub/other.md");
  t.mkdir("real/inner");
  t.write("real/inner/hidden.txt");
  t.symlink("linked.txt", t.at("real"));  // a link to a folder: a hit by name, never entered

  const FindPoll all = search_now(t.at("sub") + "/..", mask("*.txt"));
  EXPECT_TRUE(all.done);
  EXPECT_EQ(all.error, "");
  EXPECT_EQ(names_of(all), (std::set<std::string>{"notes.txt", "Deep.TXT", "folder.txt",
                                                  "linked.txt", "hidden.txt"}));
  EXPECT_EQ(all.scanned, 9u) << "every entry counts, folders included";
  for (const auto& h : all.hits) {
    if (h.name == "Deep.TXT") {
      EXPECT_EQ(h.path, t.at("sub") + "/../sub/Deep.TXT");
      EXPECT_EQ(h.parent, t.at("sub") + "/../sub");
    }
  }

  EXPECT_EQ(names_of(search_now(t.path(), mask("*.txt", /*subfolders=*/false))),
            (std::set<std::string>{"notes.txt", "linked.txt"}));
  FindQuery exact = mask("*.TXT");
  exact.case_sensitive = true;
  EXPECT_EQ(names_of(search_now(t.path(), exact)), (std::set<std::string>{"Deep.TXT"}));

  const FindPoll none = search_now(t.path(), mask("nothing-like-this"));
  EXPECT_TRUE(none.done);
  EXPECT_TRUE(none.hits.empty());
  EXPECT_EQ(none.scanned, 9u);
}

TEST(Find, HitJsonKeepsKeyOrder) {
  nlohmann::ordered_json j = FindHit{"/a/b", "b", "/a"};
  EXPECT_EQ(j.dump(), R"({"path":"/a/b","name":"b","parent":"/a"})");
}

TEST(Find, RegularExpressionsAreUnanchoredAndBadOnesFailClearly) {
  TempDir t;
  t.write("Report-2024.csv");
  t.write("report.txt");
  t.write("résumé.pdf");
  FindQuery q;
  q.regex = true;
  q.mask = "port-\\d+";
  EXPECT_EQ(names_of(search_now(t.path(), q)), (std::set<std::string>{"Report-2024.csv"}));
  q.mask = "^R";
  q.case_sensitive = true;
  EXPECT_EQ(names_of(search_now(t.path(), q)), (std::set<std::string>{"Report-2024.csv"}));
  q.mask = "^r.SUM.\\.";  // one dot per accented letter: Unicode-aware, case folded
  q.case_sensitive = false;
  EXPECT_EQ(names_of(search_now(t.path(), q)), (std::set<std::string>{"résumé.pdf"}));
  q.mask = "";
  EXPECT_EQ(search_now(t.path(), q).hits.size(), 3u) << "an empty expression matches every name";

  q.mask = "(unclosed";
  const FindPoll bad = search_now(t.path(), q);
  EXPECT_TRUE(bad.done);
  EXPECT_TRUE(bad.hits.empty());
  EXPECT_EQ(bad.scanned, 0u) << "nothing is scanned";
  EXPECT_NE(bad.error.find("missing )"), std::string::npos) << bad.error;
}

TEST(Find, ContentSearchReadsOnlySmallValidTextFiles) {
  TempDir t;
  t.write("plain.txt", "one Needle here");
  t.write("upper.txt", "NEEDLE");
  t.write("accented.txt", "ÉCOLE needle");
  t.write("big.txt", std::string(2 * 1048576, 'a') + "Needle");
  t.write("limit.txt", std::string(1048576 - 6, 'a') + "Needle");  // exactly 1 MiB
  t.write("nul.bin", std::string("Needle\0", 7));
  t.write("latin1.txt", "Needle \xE9t\xE9");
  t.mkdir("Needle-folder");
  t.symlink("via-link", t.at("plain.txt"));
  ASSERT_EQ(::mkfifo(t.at("fifo-Needle").c_str(), 0644), 0);
  t.symlink("link-to-fifo", t.at("fifo-Needle"));
  t.symlink("link-to-device", "/dev/zero");

  FindQuery q;
  q.content = "Needle";
  q.case_sensitive = true;
  // Run on a thread with a bounded wait: reading a FIFO would block for ever.
  Job job;
  std::thread th([&] { run_search(job, t.path(), q); });
  ASSERT_TRUE(ks_test::wait_until([&] { return job.done.load(); }))
      << "the search hung on a special file";
  th.join();
  FindPoll sensitive;
  sensitive.hits = job.hits;
  EXPECT_EQ(names_of(sensitive), (std::set<std::string>{"plain.txt", "limit.txt", "via-link"}));

  q.case_sensitive = false;
  q.content = "nEEdle";
  EXPECT_EQ(
      names_of(search_now(t.path(), q)),
      (std::set<std::string>{"plain.txt", "upper.txt", "accented.txt", "limit.txt", "via-link"}));
  q.content = "école";  // non-ASCII text folded on both sides
  EXPECT_EQ(names_of(search_now(t.path(), q)), (std::set<std::string>{"accented.txt"}));
}

TEST(Find, StopsAtFourHundredHits) {
  TempDir t;
  for (int i = 0; i < 450; ++i) t.write("d" + std::to_string(i % 3) + "/f" + std::to_string(i));
  const FindPoll p = search_now(t.path(), mask("f*"));
  EXPECT_TRUE(p.done);
  EXPECT_EQ(p.hits.size(), MAX_HITS);
}

TEST(Find, RootThatCannotBeReadIsTheError) {
  TempDir t;
  const FindPoll missing = search_now(t.at("missing"), mask("*"));
  EXPECT_TRUE(missing.done);
  EXPECT_EQ(missing.error, "No such file or directory (os error 2)");
  EXPECT_TRUE(missing.hits.empty());

  t.write("locked/f");
  t.give_to_nobody();
  ::chmod(t.at("locked").c_str(), 0);
  EXPECT_EQ(ks_test::as_nobody([&] { return search_now(t.at("locked"), mask("*")).error; }),
            "Permission denied (os error 13)");
}

TEST(Find, LinkLoopsAndUnreadableFoldersEndTheWalkCleanly) {
  TempDir t;
  t.write("a/b/target.txt");
  t.symlink("a/b/loop", "../..");  // back to the root
  t.symlink("a/self", ".");
  t.write("a/locked/secret.txt");
  t.give_to_nobody();
  ::chmod(t.at("a/locked").c_str(), 0);
  const std::string got = ks_test::as_nobody([&] {
    const FindPoll p = search_now(t.path(), mask("*"));
    std::string out = p.done ? "done" : "running";
    out += " error=[" + p.error + "]";
    for (const auto& n : names_of(p)) out += " " + n;
    return out;
  });
  EXPECT_EQ(got, "done error=[] a b locked loop self target.txt");
}

TEST(Find, DeepTreesStopAtTheDepthLimit) {
  TempDir t;
  std::string rel = "x";
  for (int i = 0; i < 40; ++i) rel += "/x";
  t.mkdir(rel);
  // Levels 1..33 below the root are examined: the walk enters depth 32 at most.
  EXPECT_EQ(search_now(t.path(), mask("x")).hits.size(), 33u);
}

TEST(Find, HitsStreamWhileTheWalkRuns) {
  TempDir t;
  for (int i = 0; i < 30; ++i) t.write("d" + std::to_string(i % 3) + "/f" + std::to_string(i));
  Job job;
  std::mutex mu;
  std::condition_variable cv;
  bool paused = false, resume = false;
  job.after_hit = [&] {  // the walk stops after its first hit until told to go on
    std::unique_lock lock(mu);
    if (resume) return;
    paused = true;
    cv.notify_all();
    cv.wait(lock, [&] { return resume; });
  };
  std::thread th([&] { run_search(job, t.path(), mask("f*")); });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return paused; });
  }
  {
    std::lock_guard hits(job.hits_mu);
    EXPECT_EQ(job.hits.size(), 1u);
  }
  EXPECT_FALSE(job.done.load());
  {
    std::lock_guard lock(mu);
    resume = true;
  }
  cv.notify_all();
  th.join();
  EXPECT_TRUE(job.done.load());
  EXPECT_EQ(job.hits.size(), 30u);
}

TEST(Find, StartRunsTheSearchInTheBackground) {
  TempDir t;
  t.write("x/wanted.txt");
  FindHandle h = start(t.path(), mask("*.txt"));
  ASSERT_TRUE(ks_test::wait_until([&] { return h.poll().done; }));
  const FindPoll p = h.poll();
  ASSERT_EQ(p.hits.size(), 1u);
  EXPECT_EQ(p.hits[0].name, "wanted.txt");
  EXPECT_EQ(p.scanned, 2u);
}

TEST(Find, CancelStopsWithinOneEntry) {
  TempDir t;
  for (int i = 0; i < 50; ++i) t.write("f" + std::to_string(i));
  Job job;
  std::unique_lock freeze(job.hits_mu);  // holds the walk at its first hit-count check
  std::thread th([&] { run_search(job, t.path(), mask("*")); });
  job.cancel.store(true);
  freeze.unlock();
  th.join();
  EXPECT_TRUE(job.done.load());
  EXPECT_LE(job.scanned.load(), 1u);
  EXPECT_LE(job.hits.size(), 1u);
}

// Files are read and tested ahead of the walk on several threads, big ones
// slower than small ones, yet a content search reports what a walk testing
// each file in turn would: the hits in walk order, the cap at the same hit,
// the same count of entries examined. Here the name "hit-*" picks the same
// files as the content does, and the name search tests nothing.
TEST(Find, ContentSearchReportsInWalkOrderLikeANameSearch) {
  TempDir t;
  const std::string big(800 * 1024, 'x');
  for (int i = 0; i < 1000; ++i) {
    const bool hit = i % 2 == 0;
    const std::string dir = i < 40 ? "" : "d" + std::to_string(i % 6) + "/";
    const std::string body = (i % 37 == 0 ? big : "") + (hit ? "a NEEDLE in it" : "nothing");
    t.write(dir + (hit ? "hit-" : "miss-") + std::to_string(i), body);
  }
  for (int i = 1000; i < 1220; ++i) {
    t.write((i % 2 ? "hit-" : "miss-") + std::to_string(i), i % 2 ? "NEEDLE" : "");
  }
  t.mkdir("d3/empty");
  // Through the whole tree the cap stops both; the root alone holds 130 hits.
  for (const auto& [subfolders, hits] :
       {std::pair{true, MAX_HITS}, std::pair{false, std::size_t{130}}}) {
    FindQuery by_content;
    by_content.content = "needle";
    by_content.subfolders = subfolders;
    const FindPoll content = search_now(t.path(), by_content);
    const FindPoll name = search_now(t.path(), mask("hit-*", subfolders));
    EXPECT_TRUE(content.done);
    ASSERT_EQ(content.hits.size(), hits);
    EXPECT_EQ(content.hits, name.hits);
    EXPECT_EQ(content.scanned, name.scanned);
  }
}

TEST(Find, CancelledContentSearchStopsAtTheNextFile) {
  TempDir t;
  for (int i = 0; i < 300; ++i)
    t.write("d" + std::to_string(i % 4) + "/f" + std::to_string(i), "needle");
  Job job;
  std::uint64_t scanned_at_hit = 0;
  job.after_hit = [&] {
    scanned_at_hit = job.scanned.load();
    job.cancel.store(true);
  };
  FindQuery q;
  q.content = "needle";
  run_search(job, t.path(), q);
  EXPECT_TRUE(job.done.load());
  EXPECT_EQ(job.hits.size(), 1u);
  EXPECT_EQ(job.scanned.load(), scanned_at_hit);
}

// Files of /proc say they are empty, or shorter than they are, and a file
// may grow while it is searched: the test reads each to its end.
TEST(Find, ContentTestReadsAFileToItsEndWhateverItsSizeSays) {
  struct Case {
    const char* root;
    const char* name;
    const char* content;
  };
  for (const Case& c :
       {Case{"/proc/sys/kernel", "ostype", "Linux"}, Case{"/proc/self", "maps", "[stack]"}}) {
    FindQuery q = mask(c.name, /*subfolders=*/false);
    q.content = c.content;
    EXPECT_EQ(names_of(search_now(c.root, q)), std::set<std::string>{c.name}) << c.root;
  }
}

// A content search holds folders open for the files it reads ahead, and
// reads them on several threads; under a low limit of descriptors it goes on
// with a walk that holds one at a time instead of dropping what it could
// not open. Each limit is set in a child of its own.
TEST(Find, LowDescriptorLimitLosesNoHit) {
  TempDir t;
  // Deep down, many folders whose files take a while to read: the walk goes
  // on opening folders while their files wait.
  std::string deep = "c";
  for (int i = 0; i < 25; ++i, deep += "/c") t.write(deep + "/n", "needle");
  const std::string slow = std::string(256 * 1024, 'x') + " needle";
  for (int d = 0; d < 60; ++d) t.write(deep + "/d" + std::to_string(d) + "/f", slow);
  for (int d = 0; d < 80; ++d) {
    for (int f = 0; f < 2; ++f)
      t.write("d" + std::to_string(d) + "/f" + std::to_string(f), "a needle");
  }
  FindQuery q;
  q.content = "Needle";
  ASSERT_EQ(summary(search_now(t.path(), q)), "done=1 hits=245 error=[]");
  struct Case {
    const char* what;
    std::function<rlim_t()> limit;
  };
  const std::vector<Case> cases = {
      {"64", [] { return rlim_t{64}; }},
      {"48", [] { return rlim_t{48}; }},
      {"one to spare", [] { return static_cast<rlim_t>(open_descriptors() + 1); }},
  };
  for (const auto& c : cases) {
    const std::string got = ks_test::in_child([&] {
      const rlimit low{c.limit(), c.limit()};
      if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return std::string("no limit");
      return summary(search_now(t.path(), q));
    });
    EXPECT_EQ(got, "done=1 hits=245 error=[]") << c.what;
  }
}

// When not even one descriptor can be had, what could not be searched is
// said in the error text; the hits found stay.
TEST(Find, FoldersLeftForWantOfDescriptorsAreTold) {
  TempDir t;
  for (int d = 0; d < 4; ++d) t.write("d" + std::to_string(d) + "/f");
  const std::string got = ks_test::in_child([&] {
    Job job;
    job.after_hit = [] {  // from the first hit on, every descriptor is taken
      static const int any = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      while (::dup(any) >= 0) {
      }
    };
    run_search(job, t.path(), mask("*"));
    FindPoll p;
    p.hits = job.hits;
    p.error = job.error;
    p.done = job.done.load();
    return summary(p);
  });
  // The four folders are hits; the first one entered takes the descriptor
  // the walk freed by going lean, the other three cannot be opened.
  EXPECT_EQ(got,
            "done=1 hits=5 error=[3 folders or files could not be searched: Too many open files "
            "(os error 24)]");
}
