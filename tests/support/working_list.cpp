/*
 * Points the working list of ks_core at test folders: an environment sets one for the whole run,
 * and WorkingList overrides it for a scope, then restores the saved value.
 */
#include "support/working_list.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/ops_hidden.hpp"
#include "support/temp_dir.hpp"

namespace ks_test {

WorkingList::WorkingList(std::string f)
    : folder(std::move(f)), before_(ks_core::ops::hidden::working_list()) {
  ks_core::ops::hidden::set_working_list(folder);
}

WorkingList::~WorkingList() { ks_core::ops::hidden::set_working_list(before_); }

namespace {

class StateFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    ks_core::ops::hidden::set_working_list(dir_->at("state/working"));
  }
  void TearDown() override {
    ks_core::ops::hidden::set_working_list("");
    dir_.reset();
  }

 private:
  std::unique_ptr<TempDir> dir_;
};

// GoogleTest takes ownership of the environment and deletes it; registering from a static
// initializer needs no code in main.
[[maybe_unused]] ::testing::Environment* const state_folder =
    ::testing::AddGlobalTestEnvironment(new StateFolder);

}  // namespace

}  // namespace ks_test
