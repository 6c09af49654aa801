// What a killed run left is completed or undone at the next start, not only
// when its name is written again. The working list (in the program's state
// folder, see `hidden::set_working_list`) holds the journal of every folder
// where a run of this user made a hidden item, and every move whose source
// was being deleted;
// `recover_left` goes through it: a complete new item that never took its
// name is put in place, an old item whose name was left without the new one
// is put back, an old folder a replace had set aside goes to the Trash under
// its own name, partials and placeholders are removed, and a move whose copy
// stood complete under its target name gets its source deleted.
//
// Only folders the list names and hidden items of the program's own forms
// that their journals name (by inode; a partial by its name where a FUSE
// volume numbers items anew) are touched, never what is found in a folder; a
// folder below a link, or not the one the journal was written for, is left;
// a folder where a live run works (it holds a lock on the journal or the
// record) is left for a later start.
#pragma once

#include <sys/stat.h>

#include <string>

#include "core/platform.hpp"

namespace ks_core::ops {

// Keeps the working list in `state_folder` (the program's own folder of
// settings and state); empty: none is kept.
void keep_working_list_in(const std::string& state_folder);

// Goes through the working list once. `trash`: where old folders go; null,
// or a Trash that refuses: they are deleted. Errors are ignored: what cannot
// be done stays listed for the next start.
void recover_left(platform::Trash* trash);

// Held while a move deletes its source, whose copy stands complete as
// `dst` (its lstat `placed`): a kill meanwhile leaves an entry by which the
// next start finishes the deletion. Nothing is kept without a working list.
class SourceDeletion {
 public:
  SourceDeletion(const std::string& src, const std::string& dst, const struct stat& placed);
  // The deletion ended (done or failed, which the move reports itself).
  ~SourceDeletion();
  SourceDeletion(const SourceDeletion&) = delete;
  SourceDeletion& operator=(const SourceDeletion&) = delete;

 private:
  std::string entry_;
  int fd_ = -1;
};

}  // namespace ks_core::ops
