#pragma once

// SecureStore: the user's secure key-value store, where the client keeps everything of its own
// between runs apart from files (the token, the preferences, the device ids). Each platform
// has one implementation; there is deliberately no fallback to a plain file: when the store is
// missing or stays locked, the operation fails and the caller shows its failure message.

#include <QString>
#include <map>
#include <memory>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace halvex {

using SecureEntries = std::map<QString, QString>;

// The store could not be reached, stayed locked, or refused the operation. The message is for
// developers (it never carries an entry's value); users see their caller's own message.
class SecureStoreFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SecureStore {
 public:
  virtual ~SecureStore() = default;

  // Every entry of the client at once, by name.
  virtual QCoro::Task<SecureEntries> readAll() = 0;
  // Creates or replaces one entry.
  virtual QCoro::Task<> write(QString name, QString value) = 0;
  // Deletes one entry; deleting an absent entry succeeds.
  virtual QCoro::Task<> remove(QString name) = 0;
};

// The store of this user's session on this platform (the Secret Service on Linux).
std::shared_ptr<SecureStore> systemSecureStore();

}  // namespace halvex
