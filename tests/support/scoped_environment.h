#pragma once

// Sets or clears one environment variable for the length of a scope, then puts back what was.

#include <QString>
#include <QtGlobal>
#include <optional>

namespace halvex::testing {

class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, std::optional<QString> value) : name_(name) {
    if (qEnvironmentVariableIsSet(name)) saved_ = qEnvironmentVariable(name);
    if (value) {
      qputenv(name, value->toUtf8());
    } else {
      qunsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (saved_) {
      qputenv(name_, saved_->toUtf8());
    } else {
      qunsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<QString> saved_;
};

}  // namespace halvex::testing
