// The working list (what the runs of a copy or move made, kept in the
// program's state folder) in a folder of the test's own while the object
// lives; the one before it back when it goes. Every test program keeps one in
// a temporary state folder of its own from the start, as the program does,
// so that what a run leaves is known to the runs after it.
#pragma once

#include <string>

namespace ks_test {

struct WorkingList {
  std::string folder;
  explicit WorkingList(std::string f);
  ~WorkingList();
  WorkingList(const WorkingList&) = delete;
  WorkingList& operator=(const WorkingList&) = delete;

 private:
  std::string before_;
};

}  // namespace ks_test
