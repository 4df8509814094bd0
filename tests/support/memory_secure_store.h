#pragma once

// A SecureStore in memory, for unit tests only (the application has no way to choose it).
// Every call yields to the event loop once before it takes effect, as the real store's calls
// do, so overlapping calls really overlap. Calls can be made to fail, and each one is logged.

#include <QString>
#include <QTimer>
#include <optional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotimer.h>

#include "app/core/platform/secure_store.h"

namespace halvex::testing {

class MemorySecureStore : public SecureStore {
 public:
  SecureEntries entries;
  std::vector<QString> log;  // "read", "write NAME", "remove NAME", in the order they took effect
  bool failReads = false;
  bool failWrites = false;
  bool failRemoves = false;
  // Turns of the event loop a call waits before it takes effect (per call, in call order).
  std::vector<int> delays;
  // While set, writes wait before taking effect, however long the event loop runs meanwhile.
  bool holdWrites = false;

  QCoro::Task<SecureEntries> readAll() override {
    co_await pause();
    log.push_back(QStringLiteral("read"));
    if (failReads) throw SecureStoreFailure("the keyring stays locked");
    SecureEntries copy = entries;  // QCoro would move from the member itself
    co_return copy;
  }

  QCoro::Task<> write(QString name, QString value) override {
    co_await pause();
    while (holdWrites) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    log.push_back(QStringLiteral("write ") + name);
    if (failWrites) throw SecureStoreFailure("the entry could not be written");
    entries[name] = value;
  }

  QCoro::Task<> remove(QString name) override {
    co_await pause();
    log.push_back(QStringLiteral("remove ") + name);
    if (failRemoves) throw SecureStoreFailure("the entry could not be deleted");
    entries.erase(name);
  }

 private:
  QCoro::Task<> pause() {
    int turns = 1;
    if (calls_ < delays.size()) turns = delays[calls_];
    ++calls_;
    for (int turn = 0; turn < turns; ++turn) {
      QTimer timer;
      timer.setSingleShot(true);
      timer.start(0);
      co_await timer;
    }
  }

  size_t calls_ = 0;
};

}  // namespace halvex::testing
