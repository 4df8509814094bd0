#pragma once

// A cancel handle: copies share one state, so whoever holds a copy can cancel the work that was
// started with another. Cancelling is final.

#include <QMetaObject>
#include <functional>
#include <memory>

class QObject;

namespace halvex {

namespace detail {
class CancelState;
}

class CancelToken {
 public:
  CancelToken();

  void cancel() const;
  bool isCancelled() const;

  // Calls ACTION once when the token is cancelled, at once if it already is. The connection
  // ends with CONTEXT, so an action never outlives the object it works on.
  QMetaObject::Connection onCancel(QObject* context, std::function<void()> action) const;

  bool operator==(const CancelToken& other) const { return state_ == other.state_; }

 private:
  std::shared_ptr<detail::CancelState> state_;
};

}  // namespace halvex
