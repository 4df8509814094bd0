#pragma once

// The command line of a preview program: "--name VALUE" options and "--name" flags.

#include <QCoreApplication>
#include <QStringList>
#include <optional>

namespace halvex::testing {

class PreviewArguments {
 public:
  PreviewArguments() : arguments_(QCoreApplication::arguments()) {}

  // The word after NAME; none when NAME is missing or ends the line.
  std::optional<QString> option(const QString& name) const {
    const qsizetype at = arguments_.indexOf(name);
    if (at < 0 || at + 1 >= arguments_.size()) return std::nullopt;
    return arguments_[at + 1];
  }
  bool flag(const QString& name) const { return arguments_.contains(name); }

 private:
  QStringList arguments_;
};

}  // namespace halvex::testing
