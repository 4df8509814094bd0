#pragma once

// The one check after every co_await: is the owner still there, and is what the work depended on
// (a token, a conversation, a turn) unchanged? Owners keep a Generation per dependency and
// advance it when the dependency is replaced; work captures a StillCurrent when it starts and
// drops its result once the check fails.

#include <QPointer>
#include <QtGlobal>
#include <initializer_list>
#include <utility>
#include <vector>

namespace halvex {

class Generation {
 public:
  quint64 value() const { return value_; }
  void advance() { ++value_; }

 private:
  quint64 value_ = 0;
};

class StillCurrent {
 public:
  // GENERATIONS must be members of OWNER (they are read only while OWNER lives).
  explicit StillCurrent(const QObject* owner, std::initializer_list<const Generation*> generations = {});

  bool isCurrent() const;
  explicit operator bool() const { return isCurrent(); }

 private:
  QPointer<const QObject> owner_;
  std::vector<std::pair<const Generation*, quint64>> seen_;
};

}  // namespace halvex
