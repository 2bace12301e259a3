// Test fixture: a clean language environment. Clears the variables that choose the language,
// points the configuration directory at a fresh temporary one and forgets the chosen language;
// everything is put back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "i18n/i18n.h"
#include "i18n/test_hooks.h"

namespace zentu::i18n {

class LangEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* var : {"ZENTU_LANG", "ZENTU_CONFIG_DIR", "XDG_CONFIG_HOME", "HOME", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* v = getenv(var);
      saved_[var] = v ? std::optional<std::string>(v) : std::nullopt;
      unsetenv(var);
    }
    char tmpl[] = "/tmp/zentu-i18n-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    configDir_ = dir_ + "/config";
    setenv("ZENTU_CONFIG_DIR", configDir_.c_str(), 1);
    ResetForTest();
  }

  void TearDown() override {
    for (const auto& [var, value] : saved_) {
      if (value) setenv(var.c_str(), value->c_str(), 1);
      else unsetenv(var.c_str());
    }
    std::filesystem::remove_all(dir_);
    ResetForTest();
  }

  void setEnv(const char* var, const std::string& value) { setenv(var, value.c_str(), 1); }

  void savePref(const std::string& content) {
    std::filesystem::create_directories(configDir_);
    std::ofstream(configDir_ + "/lang") << content;
  }

  std::string dir_;
  std::string configDir_;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace zentu::i18n
