#pragma once

// Text of a reply that takes part in the message's one selection across its blocks. The
// selection itself is kept by the message; each text only paints the range it is given.

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <utility>

class QWidget;

namespace halvex::markdown {

class SelectableText {
 public:
  virtual ~SelectableText() = default;
  // The laid-out text, drawn at the widget's origin.
  virtual const QTextDocument& selectableDocument() const = 0;
  virtual QWidget* selectableWidget() = 0;

  // [START, END) in document positions; START == END: nothing selected.
  void setSelectedRange(int start, int end);
  std::pair<int, int> selectedRange() const { return {selectionStart_, selectionEnd_}; }
  bool hasSelectedRange() const { return selectionEnd_ > selectionStart_; }

  // The selection fill; the text in it is drawn white.
  static constexpr QRgb kSelectionFill = 0xFF3367D1;

 protected:
  // Adds the selected range to PAINT, over whole line heights.
  void addSelection(QAbstractTextDocumentLayout::PaintContext& paint) const;

 private:
  int selectionStart_ = 0;
  int selectionEnd_ = 0;
};

}  // namespace halvex::markdown
