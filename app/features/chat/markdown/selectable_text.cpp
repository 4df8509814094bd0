/*
 * Stores the [start, end) range a text is given and turns it into a paint-context selection for
 * the deriving widget's own painting.
 */
#include "app/features/chat/markdown/selectable_text.h"

#include <QTextCursor>
#include <QWidget>

namespace halvex::markdown {

void SelectableText::setSelectedRange(int start, int end) {
  // Reversed ranges are swapped, and an unchanged range skips the repaint.
  if (end < start) std::swap(start, end);
  if (start == selectionStart_ && end == selectionEnd_) return;
  selectionStart_ = start;
  selectionEnd_ = end;
  if (QWidget* widget = selectableWidget()) widget->update();
}

void SelectableText::addSelection(QAbstractTextDocumentLayout::PaintContext& paint) const {
  if (!hasSelectedRange()) return;
  const QTextDocument& document = selectableDocument();
  QTextCursor cursor(const_cast<QTextDocument*>(&document));
  // The clamp keeps a range from a longer earlier text inside this document: "abc" has
  // characterCount 4, so positions run from 0 to 3.
  const int last = document.characterCount() - 1;
  cursor.setPosition(std::clamp(selectionStart_, 0, last));
  cursor.setPosition(std::clamp(selectionEnd_, 0, last), QTextCursor::KeepAnchor);
  QAbstractTextDocumentLayout::Selection selection;
  selection.cursor = cursor;
  selection.format.setBackground(QColor::fromRgba(kSelectionFill));
  selection.format.setForeground(Qt::white);
  paint.selections.push_back(selection);
}

}  // namespace halvex::markdown
