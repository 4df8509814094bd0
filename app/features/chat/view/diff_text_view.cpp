/*
 * A read-only, selectable text view for a file-change preview. append joins preview pieces into
 * lines at their line breaks, keeps each line's start offset in starts_ and the widest line's
 * width for the horizontal scroll range, and never holds the text as one string. Places (line,
 * column) are the unit of the cursor, the selection and hit-testing; offsets over the whole text,
 * each break one character, serve accessibility. Painting lays out only the exposed lines, each on
 * its own, coloured by its kind; mouse, keys and the context menu move the cursor and anchor, and
 * each selection change goes through selectionChanged.
 */
#include "app/features/chat/view/diff_text_view.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <iterator>
#include <cmath>

#include "app/features/chat/view/diff_text_accessible.h"
#include "app/features/chat/view/file_changes_preview.h"

namespace halvex {

namespace {

// The inset of the text on every side, a text document's margin.
constexpr int kMargin = 4;
// The interval of the scroll steps while a drag selection is held outside the view.
constexpr int kAutoScrollMs = 50;

// A line laid out on its own, unwrapped, as a text box lays out a block.
struct LaidOutLine {
  QTextLayout layout;
  QTextLine line;
  // No width is set, so the one line is never wrapped; its leading is counted in its height, and
  // caching keeps the shaped glyphs for drawing.
  LaidOutLine(const QString& text, const QFont& font) : layout(text, font) {
    layout.setCacheEnabled(true);
    layout.beginLayout();
    line = layout.createLine();
    if (line.isValid()) {
      line.setLeadingIncluded(true);
      line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
  }
};

// Letters and marks of the narrowest and widest advances in a proportional font.
constexpr char kPitchProbe[] = {'i', 'l', '.', ' ', 'W', 'M', 'm', '@', '_'};

// Only characters from space to tilde count: a tab or any non-ASCII character sends the line to
// shaping.
bool isPlainAscii(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

}  // namespace

DiffTextView::DiffTextView(int pixelSize, QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  font_ = QFont(QStringLiteral("monospace"));
  font_.setStyleHint(QFont::Monospace);
  font_.setPixelSize(pixelSize);
  setFont(font_);
  // Measuring must follow setting the font: line height, ascent and widths from it drive painting,
  // hit-testing and scrolling.
  measureFont();
  installDiffTextAccessible();
}

void DiffTextView::measureFont() {
  const QFontMetricsF metrics(font_);
  LaidOutLine probe(QStringLiteral("x"), font_);
  // The height is at least 1 because painting, hit-testing and paging divide by it.
  lineHeight_ = std::max(1, static_cast<int>(std::ceil(probe.line.height())));
  ascent_ = probe.line.ascent();
  spaceWidth_ = metrics.horizontalAdvance(QLatin1Char(' '));
  // Every printable ASCII character has one advance in a fixed-pitch font: such lines are
  // measured by their length instead of being shaped. Qt does not call every such font fixed
  // (Noto Sans Mono, the usual "monospace" of Linux desktops, is not), so the advances of the
  // narrowest and widest letters decide as well.
  const qreal advance = metrics.horizontalAdvance(QLatin1Char('x'));
  const bool sameAdvances = std::all_of(std::begin(kPitchProbe), std::end(kPitchProbe), [&](char probe) {
    return metrics.horizontalAdvance(QLatin1Char(probe)) == advance;
  });
  // Zero means no shared advance is known, so every line is shaped to measure it.
  maxCharWidth_ = QFontInfo(font_).fixedPitch() || sameAdvances ? advance : 0;
}

void DiffTextView::clear() {
  lines_.clear();
  starts_.clear();
  widest_ = 0;
  // Places reset to the start, so no cursor or selection points past the emptied text.
  anchor_ = cursor_ = Place{};
  updateScrollBars();
  viewport()->update();
}

// Pieces [FROM, TO) of LINES are added, clipped to the vector's size; a piece without a break
// continues the open line in the next append.
void DiffTextView::append(const std::vector<DiffLine>& lines, size_t from, size_t to) {
  // The lines of the preview end with their breaks; the text's last line is the one after the
  // last break, empty when the text ends with one (a text box shows it too).
  if (lines_.empty()) {
    // The first append opens an empty line starting at offset 0.
    lines_.push_back({});
    starts_.push_back(0);
  }
  const QFontMetricsF metrics(font_);
  const auto measure = [&](const Line& line) {
    if (line.text.isEmpty()) return;
    if (maxCharWidth_ > 0 && isPlainAscii(line.text)) {
      // Example: with an advance of 8, a 30-character ASCII line measures 240 without being
      // shaped.
      widest_ = std::max(widest_, maxCharWidth_ * static_cast<qreal>(line.text.size()));
    } else {
      widest_ = std::max(widest_, LaidOutLine(line.text, font_).line.naturalTextWidth());
    }
  };
  for (size_t index = from; index < to && index < lines.size(); ++index) {
    const DiffLine& piece = lines[index];
    Line& open = lines_.back();
    const bool breaks = piece.text.endsWith(QLatin1Char('\n'));
    // A line takes the kind of the piece that begins it; pieces joined to it later keep that kind.
    if (open.text.isEmpty()) {
      open.text = breaks ? piece.text.chopped(1) : piece.text;
      open.kind = piece.kind;
    } else {
      open.text += breaks ? piece.text.chopped(1) : piece.text;
    }
    if (!breaks) continue;
    measure(open);
    // The next start is past this line's text and its break: lines "ab\n" then "c\n" give starts
    // 0, 3, 5 and lines "ab", "c", "".
    starts_.push_back(starts_.back() + open.text.size() + 1);
    lines_.push_back({});
  }
  // The open last line is measured too; it may grow in a later append and is then measured again.
  measure(lines_.back());
  updateScrollBars();
  viewport()->update();
}

DiffTextView::Place DiffTextView::endPlace() const {
  if (lines_.empty()) return {};
  return {lineCount() - 1, static_cast<int>(lines_.back().text.size())};
}

QString DiffTextView::text() const { return textBetween(Place{}, endPlace()); }

// The last line's start plus its length, since the last line has no break after it.
qsizetype DiffTextView::characterCount() const {
  return lines_.empty() ? 0 : starts_.back() + lines_.back().text.size();
}

qsizetype DiffTextView::offsetOf(Place place) const {
  if (lines_.empty()) return 0;
  // The line must lie within the text; the column is added as it stands.
  return starts_[static_cast<size_t>(place.line)] + place.column;
}

DiffTextView::Place DiffTextView::placeOfOffset(qsizetype offset) const {
  if (lines_.empty()) return {};
  offset = std::clamp<qsizetype>(offset, 0, characterCount());
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
  const int line = static_cast<int>(after - starts_.begin()) - 1;
  return {line, static_cast<int>(offset - starts_[static_cast<size_t>(line)])};
}

QString DiffTextView::textBetween(Place from, Place to) const {
  // An empty or reversed range gives no text.
  if (to <= from) return {};
  const auto line = [&](int index) -> const QString& { return lines_[static_cast<size_t>(index)].text; };
  if (from.line == to.line) return line(from.line).mid(from.column, to.column - from.column);
  QString text = line(from.line).mid(from.column);
  // Breaks are put back as "\n" between the lines the range spans.
  for (int index = from.line + 1; index < to.line; ++index) text += QLatin1Char('\n') + line(index);
  text += QLatin1Char('\n') + line(to.line).left(to.column);
  return text;
}

QString DiffTextView::selectedText() const {
  const auto [from, to] = selection();
  return textBetween(from, to);
}

void DiffTextView::selectAll() {
  if (lines_.empty()) return;
  anchor_ = Place{};
  cursor_ = endPlace();
  selectionChanged();
}

void DiffTextView::select(Place from, Place to) {
  if (lines_.empty()) return;
  // Both places are clamped into the text, so offsets out of range from the accessibility layer
  // select at its ends.
  const auto clamp = [&](Place place) {
    place.line = std::clamp(place.line, 0, lineCount() - 1);
    place.column = std::clamp(place.column, 0, static_cast<int>(lines_[static_cast<size_t>(place.line)].text.size()));
    return place;
  };
  anchor_ = clamp(from);
  cursor_ = clamp(to);
  selectionChanged();
}

void DiffTextView::copy() const {
  if (!hasSelection()) return;
  QGuiApplication::clipboard()->setText(selectedText());
}

void DiffTextView::selectionChanged() {
  viewport()->update();
  if (QAccessible::isActive()) {
    const auto [from, to] = selection();
    // Accessibility hears the selection as offsets, ordered start first, with the cursor's own
    // offset.
    QAccessibleTextSelectionEvent event(this, static_cast<int>(offsetOf(from)), static_cast<int>(offsetOf(to)));
    event.setCursorPosition(static_cast<int>(offsetOf(cursor_)));
    QAccessible::updateAccessibility(&event);
  }
}

// A line's top in viewport coordinates: fixed rows of lineHeight_ below the margin, moved by the
// scroll.
int DiffTextView::lineTop(int line) const { return kMargin + line * lineHeight_ - verticalScrollBar()->value(); }

qreal DiffTextView::columnX(const Line& line, int column) const {
  if (column <= 0 || line.text.isEmpty()) return 0;
  // The line is shaped on each call, so x positions follow the font's real advances.
  return LaidOutLine(line.text, font_).line.cursorToX(column);
}

int DiffTextView::columnAt(const Line& line, qreal x) const {
  if (line.text.isEmpty() || x <= 0) return 0;
  return LaidOutLine(line.text, font_).line.xToCursor(x, QTextLine::CursorBetweenCharacters);
}

DiffTextView::Place DiffTextView::placeAt(QPoint point) const {
  if (lines_.empty()) return {};
  // A point above the first line or below the last hits that line, so a drag past the text still
  // selects to its ends.
  const int line = std::clamp(static_cast<int>(std::floor(static_cast<double>(point.y() - lineTop(0)) / lineHeight_)),
                              0, lineCount() - 1);
  const qreal x = point.x() - kMargin + horizontalScrollBar()->value();
  return {line, columnAt(lines_[static_cast<size_t>(line)], x)};
}

QRect DiffTextView::characterRect(Place place) const {
  if (lines_.empty()) return {};
  const Line& line = lines_[static_cast<size_t>(place.line)];
  const qreal left = columnX(line, place.column);
  // At the end of a line the break is given a space's width, which is where the caret and an
  // accessibility box go.
  const qreal right = place.column < line.text.size() ? columnX(line, place.column + 1) : left + spaceWidth_;
  const int x = kMargin - horizontalScrollBar()->value();
  // QRect from two points includes both, hence the one subtracted from the right and bottom.
  return QRect(QPoint(x + static_cast<int>(std::floor(left)), lineTop(place.line)),
               QPoint(x + static_cast<int>(std::ceil(right)) - 1, lineTop(place.line) + lineHeight_ - 1));
}

void DiffTextView::ensureVisible(Place place) {
  const QRect character = characterRect(place);
  const QRect inView = viewport()->rect();
  QScrollBar* vertical = verticalScrollBar();
  // The text's margin comes into view with its first and last lines.
  if (character.top() < kMargin) vertical->setValue(vertical->value() + character.top() - kMargin);
  if (character.bottom() > inView.bottom() - kMargin) {
    vertical->setValue(vertical->value() + character.bottom() - inView.bottom() + kMargin);
  }
  QScrollBar* horizontal = horizontalScrollBar();
  if (character.left() < kMargin) horizontal->setValue(horizontal->value() + character.left() - kMargin);
  if (character.right() > inView.right() - kMargin) {
    horizontal->setValue(horizontal->value() + character.right() - inView.right() + kMargin);
  }
}

void DiffTextView::updateScrollBars() {
  const QSize inView = viewport()->size();
  // The content is every line plus a margin on each side; the width has one pixel more so the
  // caret after the widest line stays in reach.
  const int height = lineCount() * lineHeight_ + 2 * kMargin;
  const int width = static_cast<int>(std::ceil(widest_)) + 2 * kMargin + 1;
  QScrollBar* vertical = verticalScrollBar();
  vertical->setRange(0, std::max(0, height - inView.height()));
  vertical->setPageStep(inView.height());
  vertical->setSingleStep(lineHeight_);
  QScrollBar* horizontal = horizontalScrollBar();
  horizontal->setRange(0, std::max(0, width - inView.width()));
  horizontal->setPageStep(inView.width());
  // A horizontal step is two spaces wide and at least 2 pixels.
  horizontal->setSingleStep(static_cast<int>(std::max<qreal>(spaceWidth_, 1) * 2));
}

void DiffTextView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateScrollBars();
}

void DiffTextView::paintEvent(QPaintEvent* event) {
  if (lines_.empty()) return;
  QPainter painter(viewport());
  const QRect exposed = event->rect();
  const int top = verticalScrollBar()->value() - kMargin;
  const int first = std::max(0, (top + exposed.top()) / lineHeight_);
  const int last = std::min(lineCount() - 1, (top + exposed.bottom()) / lineHeight_);
  const QPalette& colors = palette();
  const QColor plain = colors.color(QPalette::Text);
  const QColor gain = changeGainColor(this);
  const QColor loss = changeLossColor(this);
  QTextLayout::FormatRange selected;
  selected.format.setBackground(colors.brush(QPalette::Highlight));
  selected.format.setForeground(colors.brush(QPalette::HighlightedText));
  const auto [from, to] = selection();
  const qreal left = kMargin - horizontalScrollBar()->value();
  for (int index = first; index <= last; ++index) {
    const Line& line = lines_[static_cast<size_t>(index)];
    QVector<QTextLayout::FormatRange> selections;
    // Each line between the selection's ends gets its own range; the first and last lines are cut
    // at their columns.
    if (from != to && index >= from.line && index <= to.line) {
      selected.start = index == from.line ? from.column : 0;
      // A selection that runs on past the line takes its break too, shown as a blank.
      const int end = index == to.line ? to.column : static_cast<int>(line.text.size()) + 1;
      selected.length = end - selected.start;
      if (selected.length > 0) selections.push_back(selected);
    }
    painter.setPen(line.kind == DiffLineKind::Gain ? gain : line.kind == DiffLineKind::Loss ? loss : plain);
    const QPointF at(left, lineTop(index));
    if (line.text.isEmpty()) {
      // A selected empty line is shown as one space-wide block, as its break would be.
      if (!selections.isEmpty()) painter.fillRect(QRectF(at, QSizeF(spaceWidth_, lineHeight_)), selected.format.background());
    } else {
      // Every line on the same baseline: a fallback font's taller glyphs (Chinese in a path)
      // must not push the lines below out of their fixed places.
      LaidOutLine laidOut(line.text, font_);
      // The line is drawn so its baseline falls at the font's own ascent below its row's top.
      laidOut.layout.draw(&painter, at + QPointF(0, ascent_ - laidOut.line.ascent()), selections, exposed);
    }
  }
  // The caret is a one-pixel column at the cursor, drawn only while the view has focus.
  if (hasFocus() && lineCount() > 0) {
    const QRect caret = characterRect(cursor_);
    painter.fillRect(QRect(caret.left(), caret.top(), 1, caret.height()), plain);
  }
}

void DiffTextView::moveCursor(Place place, bool extend) {
  cursor_ = place;
  // Without EXTEND the anchor follows, so the selection collapses onto the new place.
  if (!extend) anchor_ = place;
  selectionChanged();
}

void DiffTextView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  setFocus(Qt::MouseFocusReason);
  selecting_ = true;
  selectingWords_ = false;
  // With Shift the press extends the selection from the anchor already set.
  moveCursor(placeAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void DiffTextView::mouseMoveEvent(QMouseEvent* event) {
  // Only a drag begun by a left press here selects; other moves go to the base class.
  if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return QAbstractScrollArea::mouseMoveEvent(event);
  const QPoint at = event->position().toPoint();
  Place place = placeAt(at);
  if (selectingWords_) {
    // The words under the press stay selected; the selection grows by whole words.
    const QString& text = lines_[static_cast<size_t>(place.line)].text;
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    // Dragging before the double-clicked word snaps to the previous word boundary and anchors at
    // the word's end, so the whole word stays selected.
    if (place < wordStart_) {
      words.setPosition(place.column);
      if (!words.isAtBoundary()) place.column = static_cast<int>(std::max<qsizetype>(0, words.toPreviousBoundary()));
      anchor_ = wordEnd_;
    } else {
      words.setPosition(place.column);
      if (!words.isAtBoundary()) place.column = static_cast<int>(words.toNextBoundary());
      // Dragging after it snaps to the next boundary, never ends inside the word, and anchors at
      // its start.
      if (place < wordEnd_) place = wordEnd_;
      anchor_ = wordStart_;
    }
  }
  cursor_ = place;
  selectionChanged();
  // Dragged past the edge: the view scrolls on while the button is held there.
  const bool outside = !viewport()->rect().contains(at);
  if (outside && !scrollTimer_) scrollTimer_ = startTimer(kAutoScrollMs);
  // Back inside, the timer stops and mouse moves select again.
  if (!outside && scrollTimer_) {
    killTimer(scrollTimer_);
    scrollTimer_ = 0;
  }
}

void DiffTextView::timerEvent(QTimerEvent* event) {
  // Only the autoscroll timer is handled here; other timers go to the base class.
  if (event->timerId() != scrollTimer_) return QAbstractScrollArea::timerEvent(event);
  autoScroll();
}

void DiffTextView::autoScroll() {
  // The cursor is read from the screen because a mouse held still outside the view sends no move
  // events.
  const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
  const QRect inView = viewport()->rect();
  QScrollBar* vertical = verticalScrollBar();
  if (at.y() < inView.top()) vertical->setValue(vertical->value() - lineHeight_);
  if (at.y() > inView.bottom()) vertical->setValue(vertical->value() + lineHeight_);
  QScrollBar* horizontal = horizontalScrollBar();
  if (at.x() < inView.left()) horizontal->setValue(horizontal->value() - horizontal->singleStep());
  if (at.x() > inView.right()) horizontal->setValue(horizontal->value() + horizontal->singleStep());
  // The cursor follows the pointer after scrolling, so the selection grows with each step.
  cursor_ = placeAt(at);
  selectionChanged();
}

void DiffTextView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
  selecting_ = false;
  selectingWords_ = false;
  if (scrollTimer_) {
    killTimer(scrollTimer_);
    scrollTimer_ = 0;
  }
  // The desktop's selection buffer takes what the mouse selected, as in any text box.
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (hasSelection() && clipboard->supportsSelection()) clipboard->setText(selectedText(), QClipboard::Selection);
}

void DiffTextView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || lines_.empty()) return QAbstractScrollArea::mouseDoubleClickEvent(event);
  const Place place = placeAt(event->position().toPoint());
  const QString& text = lines_[static_cast<size_t>(place.line)].text;
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
  words.setPosition(place.column);
  // A word is taken around the click: in "foo bar" at column 5 the position is not a boundary, so
  // start is the previous boundary 4, end the next boundary 7, and "bar" is selected.
  qsizetype start = words.isAtBoundary() && (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
                        ? place.column
                        : words.toPreviousBoundary();
  if (start < 0) start = 0;
  words.setPosition(start);
  qsizetype end = words.toNextBoundary();
  if (end < 0) end = text.size();
  wordStart_ = {place.line, static_cast<int>(start)};
  wordEnd_ = {place.line, static_cast<int>(end)};
  anchor_ = wordStart_;
  cursor_ = wordEnd_;
  selecting_ = true;
  // The press stays a selection, in whole words, until release.
  selectingWords_ = true;
  selectionChanged();
}

void DiffTextView::keyPressEvent(QKeyEvent* event) {
  // Copy and Select All are handled first, so they work even on an empty view.
  if (event == QKeySequence::Copy) {
    copy();
    return event->accept();
  }
  if (event == QKeySequence::SelectAll) {
    selectAll();
    return event->accept();
  }
  if (lines_.empty()) return QAbstractScrollArea::keyPressEvent(event);
  // The cursor moves as in a read-only text box; with Shift it carries the selection along.
  const bool extend = event->modifiers() & Qt::ShiftModifier;
  const bool whole = event->modifiers() & Qt::ControlModifier;
  // A page is the number of whole lines the viewport shows, at least 1.
  const int page = std::max(1, viewport()->height() / lineHeight_);
  Place place = cursor_;
  const auto lineLength = [&](int line) { return static_cast<int>(lines_[static_cast<size_t>(line)].text.size()); };
  // The column is clamped to the new line's length and not remembered, so moving through a shorter
  // line shortens it for the lines after.
  const auto keepColumn = [&](int line) {
    place.line = std::clamp(line, 0, lineCount() - 1);
    place.column = std::min(place.column, lineLength(place.line));
  };
  switch (event->key()) {
    case Qt::Key_Left:
      if (place.column > 0) {
        --place.column;
      } else if (place.line > 0) {
        --place.line;
        place.column = lineLength(place.line);
      }
      break;
    case Qt::Key_Right:
      if (place.column < lineLength(place.line)) {
        ++place.column;
      } else if (place.line + 1 < lineCount()) {
        ++place.line;
        place.column = 0;
      }
      break;
    case Qt::Key_Up: keepColumn(place.line - 1); break;
    case Qt::Key_Down: keepColumn(place.line + 1); break;
    case Qt::Key_PageUp: keepColumn(place.line - page); break;
    case Qt::Key_PageDown: keepColumn(place.line + page); break;
    // With Ctrl, Home and End go to the start and end of the whole text.
    case Qt::Key_Home: place = whole ? Place{} : Place{place.line, 0}; break;
    case Qt::Key_End:
      place = whole ? endPlace() : Place{place.line, lineLength(place.line)};
      break;
    default: return QAbstractScrollArea::keyPressEvent(event);
  }
  moveCursor(place, extend);
  // After each move the cursor's place is scrolled into view.
  ensureVisible(place);
  event->accept();
}

QMenu* DiffTextView::createContextMenu() {
  // The toolkit's own edit-menu texts, so the menu reads as every text box's in the user's
  // language.
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("diffTextMenu"));
  const auto accel = [](QKeySequence::StandardKey key) {
    // The text after a tab is shown in the menu's shortcut column, in the platform's native form.
    return QLatin1Char('\t') + QKeySequence(key).toString(QKeySequence::NativeText);
  };
  QAction* copyAction =
      menu->addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy") + accel(QKeySequence::Copy));
  copyAction->setObjectName(QStringLiteral("edit-copy"));
  copyAction->setEnabled(hasSelection());
  connect(copyAction, &QAction::triggered, this, [this] { copy(); });
  menu->addSeparator();
  QAction* allAction =
      menu->addAction(QCoreApplication::translate("QWidgetTextControl", "Select All") + accel(QKeySequence::SelectAll));
  allAction->setObjectName(QStringLiteral("select-all"));
  // Select All stays disabled while there is no text to select.
  allAction->setEnabled(!lines_.empty() && characterCount() > 0);
  connect(allAction, &QAction::triggered, this, [this] { selectAll(); });
  return menu;
}

void DiffTextView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createContextMenu();
  // The menu deletes itself once closed, so each right-click builds a fresh one.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void DiffTextView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  // Colours are read from the palette at each paint, so a palette or style change only needs a
  // repaint.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) viewport()->update();
}

}  // namespace halvex
