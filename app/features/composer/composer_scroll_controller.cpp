/*
 * Defers one jump of the attached scroll bar to its maximum. pending_ merges repeated requests
 * into one, and the caret-at-end test runs both when the jump is asked for and when it fires.
 */
#include "app/features/composer/composer_scroll_controller.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>

namespace halvex {

ComposerScrollController::ComposerScrollController(QPlainTextEdit* field, QObject* parent)
    : QObject(parent), field_(field) {}

bool ComposerScrollController::editingAtEnd() const {
  if (!scrollBar_ || !field_ || !field_->hasFocus()) return false;
  const QTextCursor cursor = field_->textCursor();
  // characterCount includes the closing paragraph separator, so the last caret position is one
  // less: for "ab" it is 3, and the end position is 2.
  return !cursor.hasSelection() && cursor.position() == field_->document()->characterCount() - 1;
}

void ComposerScrollController::revealDraftEnd() {
  if (pending_ || !editingAtEnd()) return;
  pending_ = true;
  // After the layout of this change has run: one request however many changes come meanwhile.
  QTimer::singleShot(0, this, [this] {
    pending_ = false;
    if (!editingAtEnd()) return;
    if (scrollBar_->maximum() - scrollBar_->value() > 0) scrollBar_->setValue(scrollBar_->maximum());
  });
}

}  // namespace halvex
