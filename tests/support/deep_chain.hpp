// A chain of nested folders for the tests of deep trees: each level holds
// the next folder and a file "f" whose text is the level's number. Built and
// read through descriptors, since its paths may be longer than any path the
// system takes.
#pragma once

#include <string>

namespace ks_test {

// `depth` levels below `root`, each folder named `name`.
void make_chain(const std::string& root, int depth, const std::string& name = "d");

// How many levels below `root` hold their file with the right text.
int chain_depth(const std::string& root, int depth, const std::string& name = "d");

}  // namespace ks_test
