#pragma once

// SelectionActions: the floating toolbar a message shows next to its selected text, with
// "添加到对话" and "在侧边聊天中提问". At most one toolbar per holder; it hides when a button is
// pressed, when the nearest scrollable scrolls, and when the owner hides it.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>

#include "app/features/chat/reply/floating_card.h"

namespace halvex {

class SelectionActions : public QObject {
  Q_OBJECT

 public:
  using Action = std::function<void(const QString& text)>;
  explicit SelectionActions(QObject* parent = nullptr);
  ~SelectionActions() override;

  // Replaces any shown toolbar by one for TEXT at SELECTION (global coordinates): centred on
  // it, 6 pixels above, or below when there is no room above. A blank text shows nothing.
  void show(QWidget* context, const QRect& selection, const QString& text, Action onAdd, Action onAsk);
  void hide();
  bool isShown() const { return !toolbar_.isNull(); }
  FloatingCard* toolbar() const { return toolbar_; }

 private:
  QPointer<FloatingCard> toolbar_;
  QMetaObject::Connection scrolled_;
};

}  // namespace halvex
