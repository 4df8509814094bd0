/*
 * Turns QPlainTextEdit into the composer's input. Key presses, input-method commits and mime
 * insertions each test the would-be text with fitsAfterInsert before letting it in. A textChanged
 * handler restores acceptedText_ when any other route pushed the draft past fitsDraftLimit.
 * acceptedText_ and settingText_ together tell user edits, which emit edited, apart from
 * setDraftText loads, which do not. The height follows the document's line count, clamped between
 * three and five lines, and paintEvent adds the empty-field hint and the globe marks for links.
 */
#include "app/features/composer/composer_text_field.h"

#include <QAbstractTextDocumentLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QUrl>
#include <algorithm>

#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"
#include "app/features/composer/composer_links.h"
#include "app/session/draft_editing.h"

namespace halvex {

ComposerTextField::ComposerTextField(QWidget* parent)
    : QPlainTextEdit(parent), highlighter_(new ComposerLinkHighlighter(document(), false)) {
  setFrameShape(QFrame::NoFrame);
  // Tab moves focus instead of inserting a tab character.
  setTabChangesFocus(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setCursorWidth(1);
  // The vertical policy is fixed because updateHeight sets the height itself.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  document()->setDocumentMargin(2);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    const QString text = toPlainText();
    // Edits that reached the document by a way the checks below do not see (a menu's undo of
    // an earlier state, an accessibility tool) still may not pass the limit.
    if (!settingText_ && !fitsDraftLimit(text)) {
      // setDraftText raises settingText_, so the textChanged it causes stores the old text again
      // without a limit check and without emitting edited.
      setDraftText(acceptedText_);
      return;
    }
    // Compared with acceptedText_ so a textChanged that leaves the plain text as it was emits
    // nothing.
    const bool changed = text != acceptedText_;
    acceptedText_ = text;
    updateHeight();
    if (changed && !settingText_) emit edited(text);
  });
  // documentSizeChanged follows relayouts such as rewrapping after a width change, which
  // textChanged alone does not report.
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          [this] { updateHeight(); });
  updateHeight();
}

void ComposerTextField::setDarkTheme(bool dark) { highlighter_->setDark(dark); }

void ComposerTextField::setHint(const QString& hint) {
  hint_ = hint;
  setAccessibleDescription(hint);
  viewport()->update();
}

void ComposerTextField::paintEvent(QPaintEvent* event) {
  // The base class paints first, so the link marks and the hint are drawn on top of the text.
  QPlainTextEdit::paintEvent(event);
  QPainter painter(viewport());
  paintLinkInitials(painter, event->rect());
  // The hint appears only while the document is empty and a hint is set.
  if (hint_.isEmpty() || !document()->isEmpty()) return;
  QFont font = this->font();
  font.setPixelSize(14);
  painter.setFont(font);
  painter.setPen(AppTheme::of(this).colorScheme.onSurfaceVariant());
  // On the first line, where typing starts.
  const QRect line = cursorRect(QTextCursor(document()));
  const QFontMetrics metrics(font);
  // Centres the glyph box on the line: with a line height of 20, ascent 13 and descent 3, the
  // baseline is top + (20 + 13 - 3) / 2 = top + 15.
  const int baseline = line.top() + (line.height() + metrics.ascent() - metrics.descent()) / 2;
  painter.drawText(QPoint(line.left() + 1, baseline),
                   metrics.elidedText(hint_, Qt::ElideRight, viewport()->width() - line.left() - 4));
}

void ComposerTextField::paintLinkInitials(QPainter& painter, const QRect& area) {
  const QTextCursor selection = textCursor();
  const QColor ink = composerLinkColor(highlighter_->isDark());
  QFont font = document()->defaultFont();
  font.setWeight(QFont::Bold);
  const double globe = composerGlobeSize(document()->defaultFont());
  const QFontMetricsF metrics(font);
  painter.setRenderHint(QPainter::Antialiasing);
  // Walks from the first visible block and stops at the first block whose top lies below the
  // repainted area.
  for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
    const QRectF bounds = blockBoundingGeometry(block).translated(contentOffset());
    if (bounds.top() > area.bottom()) break;
    // Only blocks that contain "://" are parsed for links.
    if (!block.isVisible() || !block.text().contains(QLatin1String("://"))) continue;
    const QTextLayout* layout = block.layout();
    for (const ComposerLink& link : composerLinks(block.text())) {
      // A link may start on a wrapped line of the block; lineForTextPosition picks that line, so x
      // and y come from where the link actually starts.
      const QTextLine line = layout->lineForTextPosition(link.start);
      if (!line.isValid()) continue;
      const QString initial = block.text().mid(link.start, 1);
      const double left = bounds.left() + layout->position().x() + line.cursorToX(link.start);
      const double top = bounds.top() + layout->position().y() + line.y();
      const double baseline = top + line.ascent();
      const double width = globe + kComposerGlobeGap + metrics.horizontalAdvance(initial);
      const int position = block.position() + link.start;
      // The selection range is half-open: its start is included and its end is not.
      const bool selected = position >= selection.selectionStart() && position < selection.selectionEnd();
      QColor color = ink;
      if (selected) {
        // The selection was painted over the character's whole room; painted again, so the
        // character the field drew there in the selection's colour goes.
        painter.fillRect(QRectF(left, top, width, line.height()), palette().brush(QPalette::Highlight));
        color = palette().color(QPalette::HighlightedText);
      }
      // The globe square rests on the baseline, with its bottom edge at baseline and its height
      // globe.
      AppIcon::paint(painter, QRectF(left, baseline - globe, globe, globe), QStringLiteral("globe"), color, globe);
      painter.setFont(font);
      painter.setPen(color);
      painter.drawText(QPointF(left + globe + kComposerGlobeGap, baseline), initial);
    }
  }
}

void ComposerTextField::setDraftText(const QString& text) {
  // An equal text returns before any edit, so the caret and textChanged stay untouched.
  if (text == toPlainText()) return;
  // settingText_ is raised around the edit so the nested textChanged records acceptedText_ but
  // skips the limit check and emits no edited.
  settingText_ = true;
  QTextCursor cursor(document());
  cursor.select(QTextCursor::Document);
  cursor.insertText(text);
  QTextCursor end(document());
  end.movePosition(QTextCursor::End);
  // After a load the caret goes to the end of the new text.
  setTextCursor(end);
  acceptedText_ = text;
  settingText_ = false;
  updateHeight();
}

bool ComposerTextField::fitsAfterInsert(const QString& inserted) const {
  const QTextCursor cursor = textCursor();
  QString text = toPlainText();
  // Builds the text as it would be: "hello" with selection 1 to 3 and inserted "XY" becomes
  // "hXYlo", and that string is checked.
  text.replace(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart(), inserted);
  return fitsDraftLimit(text);
}

bool ComposerTextField::insertComposerNewline() {
  if (!fitsAfterInsert(QStringLiteral("\n"))) return false;
  QTextCursor cursor = textCursor();
  cursor.insertText(QStringLiteral("\n"));
  setTextCursor(cursor);
  return true;
}

void ComposerTextField::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // The keypad modifier is masked off so keypad Enter counts the same as Return.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  // While an input method is composing, Enter goes to the base class so the composition can
  // commit.
  if (enter && !composing_) {
    if (modifiers == Qt::ShiftModifier) {
      insertComposerNewline();
    } else if (modifiers == Qt::NoModifier) {
      emit submitted();
    }
    // Enter with any other modifiers, such as Ctrl or Alt, is swallowed without an action.
    event->accept();
    return;
  }
  if (event->matches(QKeySequence::Paste)) {
    // The field does not paste here; the composer decides between files, pictures and text.
    emit pasteRequested();
    event->accept();
    return;
  }
  const QString typed = event->text();
  // Only printable text typed without Ctrl or Meta is checked, so shortcuts and control keys reach
  // the base class at any length.
  if (!typed.isEmpty() && typed.front().isPrint() && !(modifiers & (Qt::ControlModifier | Qt::MetaModifier)) &&
      !fitsAfterInsert(typed)) {
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void ComposerTextField::inputMethodEvent(QInputMethodEvent* event) {
  // An empty preedit string ends the composition.
  composing_ = !event->preeditString().isEmpty();
  if (!event->commitString().isEmpty() && !fitsAfterInsert(event->commitString())) {
    // The composition ends without its text: the draft is full.
    QInputMethodEvent refused(event->preeditString(), event->attributes());
    QPlainTextEdit::inputMethodEvent(&refused);
    return;
  }
  QPlainTextEdit::inputMethodEvent(event);
}

bool ComposerTextField::canInsertFromMimeData(const QMimeData* source) const {
  // Dropped files are attachments, taken by the chat view around the composer: the field must
  // not take their paths as text.
  if (source->hasUrls()) {
    for (const QUrl& url : source->urls()) {
      if (url.isLocalFile()) return false;
    }
  }
  // Apart from that case, only data that carries text is accepted.
  return source->hasText();
}

void ComposerTextField::insertFromMimeData(const QMimeData* source) {
  // The whole text is inserted or nothing is: it is never cut down to fit.
  if (!canInsertFromMimeData(source) || !fitsAfterInsert(source->text())) return;
  textCursor().insertText(source->text());
  ensureCursorVisible();
}

int ComposerTextField::heightForLines(int lines) const {
  const int margins = static_cast<int>(2 * document()->documentMargin()) + contentsMargins().top() +
                      contentsMargins().bottom();
  // For example, a line spacing of 20, 3 lines, a document margin of 2 and zero contents margins
  // give 60 + 4 = 64.
  return lines * fontMetrics().lineSpacing() + margins;
}

void ComposerTextField::updateHeight() {
  // The plain text layout measures the document in lines.
  const int lines = static_cast<int>(document()->documentLayout()->documentSize().height());
  // For example, 7 lines show as 5 and the scroll bar covers the rest, while 1 line still shows as
  // 3.
  const int shown = std::clamp(lines, kMinimumLines, kMaximumLines);
  const int height = heightForLines(shown);
  // The minimum height is also compared because setFixedHeight sets both the minimum and the
  // maximum.
  if (height != this->height() || minimumHeight() != height) setFixedHeight(height);
}

// The height matches what updateHeight gives for an empty draft.
QSize ComposerTextField::sizeHint() const { return {240, heightForLines(kMinimumLines)}; }
QSize ComposerTextField::minimumSizeHint() const { return {80, heightForLines(kMinimumLines)}; }

}  // namespace halvex
