#pragma once

// ComposerScrollController: keeps the end of the draft in view while the user types at its end,
// for a field that scrolls inside a bounded height. After a change of the draft, revealDraftEnd
// schedules one jump to the end for after the next frame, only while the focused field's caret
// stands collapsed at the end of the text. Unattached (the desktop field scrolls by itself) it
// does nothing.

#include <QObject>
#include <QPointer>

class QPlainTextEdit;
class QScrollBar;

namespace halvex {

class ComposerScrollController : public QObject {
  Q_OBJECT

 public:
  explicit ComposerScrollController(QPlainTextEdit* field, QObject* parent = nullptr);

  // The scroll bar of the view the field scrolls in; null detaches.
  void attach(QScrollBar* scrollBar) { scrollBar_ = scrollBar; }
  bool isAttached() const { return scrollBar_ != nullptr; }
  bool isPending() const { return pending_; }

  void revealDraftEnd();

 private:
  bool editingAtEnd() const;

  QPointer<QPlainTextEdit> field_;
  QPointer<QScrollBar> scrollBar_;
  bool pending_ = false;
};

}  // namespace halvex
