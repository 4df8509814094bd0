/*
 * Copies of CancelToken share one CancelState, and its Qt signal fires only on the first cancel.
 * onCancel either runs the action at once or connects it single-shot to that signal, scoped to the
 * context object.
 */
#include "app/core/async/cancel_token.h"

#include <QObject>

namespace halvex {
namespace detail {

class CancelState : public QObject {
  Q_OBJECT
 public:
  bool cancelled = false;

  void cancel() {
    if (cancelled) return;
    cancelled = true;
    emit cancelledNow();
  }

 signals:
  void cancelledNow();
};

}  // namespace detail

CancelToken::CancelToken() : state_(std::make_shared<detail::CancelState>()) {}

void CancelToken::cancel() const { state_->cancel(); }

bool CancelToken::isCancelled() const { return state_->cancelled; }

QMetaObject::Connection CancelToken::onCancel(QObject* context,
                                              std::function<void()> action) const {
  // Once cancelled, the signal never fires again, so the action runs now and an empty connection
  // is returned.
  if (state_->cancelled) {
    action();
    return {};
  }
  return QObject::connect(state_.get(), &detail::CancelState::cancelledNow, context,
                          std::move(action), Qt::SingleShotConnection);
}

}  // namespace halvex

#include "cancel_token.moc"
