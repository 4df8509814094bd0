/*
 * Gives each diff view an accessibility interface that presents its content as one read-only,
 * multi-line, selectable text. Offsets from the accessibility layer count characters over the
 * whole text, one per line break, and are converted to and from the view's (line, column) places
 * with placeOfOffset and offsetOf; every answer comes from the view at the moment of the call.
 * installDiffTextAccessible registers the factory once per process.
 */
#include "app/features/chat/view/diff_text_accessible.h"

#include <QAccessibleWidget>

#include "app/features/chat/view/diff_text_view.h"

namespace halvex {

namespace {

// A read-only, multi-line text, as the toolkit presents a read-only text box.
class DiffTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  // The EditableText role combined with the readOnly state below is how a read-only text box is
  // presented.
  explicit DiffTextAccessible(DiffTextView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
  }

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return view()->text();
    return QAccessibleWidget::text(kind);
  }

  // The view has at most one selection, number 0; with none both offsets are 0.
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !view()->hasSelection()) return;
    const auto [from, to] = view()->selection();
    *startOffset = offset(from);
    *endOffset = offset(to);
  }
  int selectionCount() const override { return view()->hasSelection() ? 1 : 0; }
  void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
  void removeSelection(int selectionIndex) override {
    // Removing the selection collapses it onto the cursor.
    if (selectionIndex == 0) view()->select(view()->cursorPlace(), view()->cursorPlace());
  }
  void setSelection(int selectionIndex, int startOffset, int endOffset) override {
    if (selectionIndex == 0) view()->select(view()->placeOfOffset(startOffset), view()->placeOfOffset(endOffset));
  }
  int cursorPosition() const override { return offset(view()->cursorPlace()); }
  void setCursorPosition(int position) override {
    const DiffTextView::Place place = view()->placeOfOffset(position);
    view()->select(place, place);
  }
  QString text(int startOffset, int endOffset) const override {
    return view()->textBetween(view()->placeOfOffset(startOffset), view()->placeOfOffset(endOffset));
  }
  int characterCount() const override { return static_cast<int>(view()->characterCount()); }
  // The view gives the box in viewport coordinates; the interface answers in global screen
  // coordinates.
  QRect characterRect(int offset) const override {
    const QRect local = view()->characterRect(view()->placeOfOffset(offset));
    return QRect(view()->viewport()->mapToGlobal(local.topLeft()), local.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    return offset(view()->placeAt(view()->viewport()->mapFromGlobal(point)));
  }
  // The end is brought into view first and the start last, so the start is the one left in view
  // when both do not fit.
  void scrollToSubstring(int startIndex, int endIndex) override {
    view()->ensureVisible(view()->placeOfOffset(endIndex));
    view()->ensureVisible(view()->placeOfOffset(startIndex));
  }
  // No text attributes: an empty run at OFFSET.
  QString attributes(int offset, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = offset;
    return {};
  }

 private:
  DiffTextView* view() const { return static_cast<DiffTextView*>(widget()); }
  int offset(DiffTextView::Place place) const { return static_cast<int>(view()->offsetOf(place)); }
};

QAccessibleInterface* diffTextFactory(const QString& className, QObject* object) {
  // The interface is chosen by the widget's class name, and only for a widget object.
  if (className == QLatin1String("halvex::DiffTextView") && object && object->isWidgetType()) {
    return new DiffTextAccessible(static_cast<DiffTextView*>(object));
  }
  return nullptr;
}

}  // namespace

void installDiffTextAccessible() {
  // A function-local static runs its initializer once, even with several callers, so the factory
  // is installed only once.
  static const bool installed = [] {
    QAccessible::installFactory(diffTextFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace halvex
