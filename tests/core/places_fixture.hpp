// Shared fixture of the places tests: a fresh temporary folder and an
// environment that is restored after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace places_test {

class EnvGuard {
 public:
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class TempDirTest : public ::testing::Test {
 protected:
  ks_test::TempDir tmp_;
  EnvGuard env_;
};

// A temporary home folder for user "ann" with its own XDG config folder.
class HomeTest : public TempDirTest {
 protected:
  void SetUp() override {
    home_ = tmp_.mkdir("home/ann");
    env_.set("HOME", home_);
    env_.set("USER", "ann");
    env_.set("XDG_CONFIG_HOME", tmp_.at("config"));
  }
  std::string home_;
};

}  // namespace places_test
