// Sets and unsets environment variables for one test and puts every touched
// variable back as it was when the guard goes.
//
//   EnvGuard env;
//   env.set("WYN_MCP_DEV", "1");
//   env.unset("WYN_MCP_APP_PATH");
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace wyn::test {

class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }
  // Sets the variable when value is given, unsets it otherwise.
  void assign(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      set(name, *value);
    else
      unset(name);
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace wyn::test
