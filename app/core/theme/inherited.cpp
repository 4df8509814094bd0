#include "app/core/theme/inherited.h"

#include <QPointer>

namespace halvex::inherited {

void notifySubtree(QWidget* root, QEvent::Type type) {
  if (!root) return;
  // Collected first: a handler may create or delete widgets while the event travels.
  QList<QPointer<QWidget>> targets;
  targets << root;
  for (QWidget* child : root->findChildren<QWidget*>()) targets << child;
  for (const QPointer<QWidget>& target : targets) {
    if (!target) continue;
    QEvent event(type);
    QCoreApplication::sendEvent(target, &event);
    if (target) target->update();
  }
}

}  // namespace halvex::inherited
