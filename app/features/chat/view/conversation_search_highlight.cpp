/*
 * Finds and paints the current hit of the in-conversation search over one list row. matchRects
 * walks the target's widgets with collect, turning each block of a markdown or code document and
 * each plain-text label into a TextParagraph. findParagraphMatch then picks the hit by one running
 * count over those paragraphs. addRangeRects, or addLabelRects for a label, turns the hit's
 * character range into one box per line fragment, in the target's coordinates. Everything is
 * worked out again on every paint from the live widgets, so the highlight keeps only its target,
 * pattern and index, and its event filter holds it at the target's size and above the target's
 * later children.
 */
#include "app/features/chat/view/conversation_search_highlight.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/features/chat/markdown/markdown_blocks.h"
#include "app/features/chat/markdown/reply_code_block.h"
#include "app/features/chat/markdown/reply_markdown_view.h"

namespace halvex {

// Escaping takes every character literally: the query "a.b" matches only those three characters,
// never "axb".
QRegularExpression conversationSearchPattern(const QString& query) {
  return QRegularExpression(QRegularExpression::escape(query), QRegularExpression::CaseInsensitiveOption);
}

std::optional<ParagraphMatch> findParagraphMatch(const std::vector<QString>& paragraphs,
                                                 const QRegularExpression& pattern, int matchIndex) {
  // A negative index, an empty pattern or an invalid one finds nothing rather than counting empty
  // matches everywhere.
  if (matchIndex < 0 || pattern.pattern().isEmpty() || !pattern.isValid()) return std::nullopt;
  int counter = 0;
  for (int index = 0; index < static_cast<int>(paragraphs.size()); ++index) {
    auto matches = pattern.globalMatch(paragraphs[index]);
    while (matches.hasNext()) {
      const QRegularExpressionMatch match = matches.next();
      // Empty matches take no number, so only hits with text are counted.
      if (match.capturedLength() == 0) continue;
      // The counter runs on across paragraphs: with paragraphs "ab ab" and "ab", pattern "ab" and
      // index 2, the first paragraph uses numbers 0 and 1, so the result is paragraph 1, start 0,
      // length 2.
      if (counter++ == matchIndex) return ParagraphMatch{index, match.capturedStart(), match.capturedLength()};
    }
  }
  return std::nullopt;
}

namespace {

// One text paragraph of the target: a block of a document its widget draws at ORIGIN, or a
// label, whose text is laid out the way the label lays it out only when the hit lies in it.
struct TextParagraph {
  // The text searched, in the same order and with the same offsets as the boxes are later measured
  // from.
  QString text;
  // The widget whose coordinates the document's layout is in; for a label, the label itself.
  const QWidget* owner = nullptr;
  // Null for a label paragraph, which is laid out afresh only when the hit lies in it.
  const QTextDocument* document = nullptr;
  int documentPosition = 0;  // where the paragraph starts in the document
  // Set only for label paragraphs; it decides which of the two box functions measures the hit.
  const QLabel* label = nullptr;
};

// A label can be searched by its text() only when it shows that string as written; a label whose
// text Qt takes for rich text shows something else and gives no paragraph.
bool showsPlainText(const QLabel* label) {
  if (label->text().isEmpty()) return false;
  if (label->textFormat() == Qt::PlainText) return true;
  return label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text());
}

// One paragraph per block, with the block's position, so a hit's offset in the block's text
// becomes a position in the document by one addition.
void addDocument(const QWidget* owner, const QTextDocument& document, std::vector<TextParagraph>& out) {
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    out.push_back(TextParagraph{block.text(), owner, &document, block.position(), nullptr});
  }
}

// Depth-first, in the order each kind of widget lists its content; SKIP is the highlight itself, a
// child of the target, so it is never searched.
void collect(const QWidget* widget, const QWidget* target, const QWidget* skip, std::vector<TextParagraph>& out) {
  if (widget == skip) return;
  // Hidden content is not laid out and shows nothing to mark.
  if (widget != target && !widget->isVisibleTo(target)) return;
  if (const auto* view = qobject_cast<const ReplyMarkdownView*>(widget)) {
    // A markdown view's blocks are taken in the order the view lists them, and its other children
    // are not searched.
    for (const QWidget* block : view->blockWidgets()) collect(block, target, skip, out);
    return;
  }
  if (const auto* text = qobject_cast<const markdown::TextBlock*>(widget)) {
    addDocument(text, text->document(), out);
    return;
  }
  if (const auto* code = qobject_cast<const markdown::CodeText*>(widget)) {
    addDocument(code, code->document(), out);
    return;
  }
  if (const auto* column = qobject_cast<const markdown::ColumnBlock*>(widget)) {
    for (const QWidget* child : column->children()) collect(child, target, skip, out);
    return;
  }
  if (const auto* table = qobject_cast<const markdown::TableBlock*>(widget)) {
    const markdown::TableGrid* grid = table->grid();
    // Table cells are visited row by row, left to right within a row.
    for (int row = 0; row < grid->rowCount(); ++row) {
      for (int column = 0; column < grid->columns(); ++column) collect(grid->cell(row, column), target, skip, out);
    }
    return;
  }
  // A label ends the walk of its branch whether or not it gives a paragraph.
  if (const auto* label = qobject_cast<const QLabel*>(widget)) {
    if (showsPlainText(label)) out.push_back(TextParagraph{label->text(), label, nullptr, 0, label});
    return;
  }
  // Any other widget is only a container: its widget children are searched in child order.
  for (const QObject* child : widget->children()) {
    if (child->isWidgetType()) collect(static_cast<const QWidget*>(child), target, skip, out);
  }
}

// The boxes of [FROM, TO) of DOCUMENT, drawn at ORIGIN of OWNER, one per line fragment, in the
// coordinates of TARGET.
void addRangeRects(const QTextDocument& document, int from, int to, QPointF origin, const QWidget* owner,
                   const QWidget* target, std::vector<QRectF>& out) {
  QAbstractTextDocumentLayout* documentLayout = document.documentLayout();
  for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() < to; block = block.next()) {
    documentLayout->blockBoundingRect(block);  // lays the block out for the document's present width
    const QTextLayout* layout = block.layout();
    if (layout == nullptr) continue;
    // Example: a block at position 10 with text "hello" has length 6, the block separator
    // included; for the range [12, 20) start is 2 and end is min(10, 5) = 5, so the separator is
    // never boxed.
    const int start = std::max(from - block.position(), 0);
    const int end = std::min(to - block.position(), block.length() - 1);
    for (int index = 0; index < layout->lineCount(); ++index) {
      const QTextLine line = layout->lineAt(index);
      // The range is clipped to each line, and a line it does not reach gives no box.
      const int first = std::max(start, line.textStart());
      const int last = std::min(end, line.textStart() + line.textLength());
      if (first >= last) continue;
      const qreal left = line.cursorToX(first);
      const qreal right = line.cursorToX(last);
      // With right-to-left text the end's x can lie left of the start's, so the box takes the
      // smaller x and the absolute width.
      QRectF box(std::min(left, right), line.y(), std::abs(right - left), line.height());
      // The layout's position places the block in the document and ORIGIN places the document in
      // OWNER; mapTo then carries the corner into TARGET.
      box.translate(layout->position() + origin);
      const QPointF topLeft = owner->mapTo(target, box.topLeft());
      out.emplace_back(topLeft, box.size());
    }
  }
}

// A label's plain text laid out as the label lays it out: its font, its alignment and wrapping
// inside its contents less its margin, and its vertical alignment.
void addLabelRects(const QLabel& label, int from, int to, const QWidget* target, std::vector<QRectF>& out) {
  const QRectF area = QRectF(label.contentsRect()).adjusted(label.margin(), label.margin(), -label.margin(), -label.margin());
  // A document of its own reproduces the label's layout; undo is off so setting the text records
  // nothing.
  QTextDocument document;
  document.setUndoRedoEnabled(false);
  document.setDocumentMargin(0);
  document.setDefaultFont(label.font());
  QTextOption option;
  // Only the horizontal bits go to the text option: the vertical alignment is applied below as an
  // offset of the whole text.
  option.setAlignment(label.alignment() & Qt::AlignHorizontal_Mask);
  option.setWrapMode(label.wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
  document.setDefaultTextOption(option);
  document.setPlainText(label.text());
  // The area's width makes the text wrap where the label's wraps.
  document.setTextWidth(area.width());
  const qreal height = document.size().height();
  qreal top = 0;
  // Example: an area 40 high and text 20 high with AlignVCenter gives top 10; text taller than the
  // area stays at top 0.
  if (label.alignment() & Qt::AlignVCenter) top = std::max((area.height() - height) / 2, 0.0);
  if (label.alignment() & Qt::AlignBottom) top = std::max(area.height() - height, 0.0);
  addRangeRects(document, from, to, area.topLeft() + QPointF(0, top), &label, target, out);
}

}  // namespace

// As a child of TARGET the highlight moves and clips with the row; mouse events pass through to
// the row, and the filter on the target keeps its size in step.
ConversationSearchHighlight::ConversationSearchHighlight(QWidget* target, QRegularExpression pattern, int matchIndex)
    : QWidget(target), target_(target), pattern_(std::move(pattern)), matchIndex_(matchIndex) {
  setObjectName(QStringLiteral("conversationSearchHighlight"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(target->rect());
  target->installEventFilter(this);
  raise();
  show();
}

void ConversationSearchHighlight::setPattern(const QRegularExpression& pattern) {
  // An unchanged pattern or index costs no repaint.
  if (pattern == pattern_) return;
  pattern_ = pattern;
  update();
}

void ConversationSearchHighlight::setMatchIndex(int matchIndex) {
  if (matchIndex == matchIndex_) return;
  matchIndex_ = matchIndex;
  update();
}

std::vector<QRectF> ConversationSearchHighlight::matchRects() const {
  std::vector<QRectF> rects;
  if (!target_) return rects;
  std::vector<TextParagraph> paragraphs;
  collect(target_, target_, this, paragraphs);
  std::vector<QString> texts;
  texts.reserve(paragraphs.size());
  for (const TextParagraph& paragraph : paragraphs) texts.push_back(paragraph.text);
  // The texts are in the same order as the paragraphs, so the found paragraph number indexes both.
  const std::optional<ParagraphMatch> found = findParagraphMatch(texts, pattern_, matchIndex_);
  if (!found) return rects;
  const TextParagraph& paragraph = paragraphs[found->paragraph];
  const int from = static_cast<int>(found->start);
  const int to = static_cast<int>(found->start + found->length);
  if (paragraph.label != nullptr) {
    addLabelRects(*paragraph.label, from, to, target_, rects);
  } else {
    // The document's blocks are measured from the owner's own top-left, and the hit's offsets are
    // moved by the block's start in the document.
    addRangeRects(*paragraph.document, paragraph.documentPosition + from, paragraph.documentPosition + to, QPointF(),
                  paragraph.owner, target_, rects);
  }
  return rects;
}

void ConversationSearchHighlight::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const std::vector<QRectF> rects = matchRects();
  // No visible box for the hit: a bar two pixels wide down the left edge still shows which row
  // holds it.
  if (rects.empty()) {
    painter.fillRect(QRectF(0, 0, 2, height()), color());
    return;
  }
  QPainterPath boxes;
  // With the winding rule, rounded boxes that touch or overlap fill as one shape, where odd-even
  // filling would leave their overlap empty.
  boxes.setFillRule(Qt::WindingFill);
  for (const QRectF& box : rects) boxes.addRoundedRect(box, 2, 2);
  painter.fillPath(boxes, color());
}

bool ConversationSearchHighlight::eventFilter(QObject* watched, QEvent* event) {
  if (watched == target_) {
    if (event->type() == QEvent::Resize) setGeometry(target_->rect());
    // Content the target gains later would otherwise be stacked over the highlight.
    if (event->type() == QEvent::ChildAdded) raise();
  }
  // The base answer is returned, so the target still gets every event it watches.
  return QWidget::eventFilter(watched, event);
}

}  // namespace halvex
